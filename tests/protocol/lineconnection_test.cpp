/*
 * Tests LineConnection against raw peer sockets taken from a TcpListener opened in the fixture's
 * SetUp: how lines are split, the MaxLineLength limit, read timeouts that keep partial data, and
 * what happens when the peer closes or resets. It also covers HangUp and Connect. makePair
 * connects a RawSocket, accepts its other end into a LineConnection and counts OnDisconnected
 * reports through a shared counter. The rules checked throughout are that each connection reports
 * OnDisconnected at most once, only for an orderly end of the stream or a HangUp, and that a
 * closed connection throws ConnectionClosed on every later read or write.
 */
#include "lineconnection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lineerrors.h"
#include "rawsocket.h"
#include "tcplistener.h"
#include "threadwait.h"

namespace {

constexpr std::size_t Max = LineConnection::MaxLineLength;

// A server-side connection under test and the raw peer socket at its far end, with a record of
// the notifications it reported.
class LineConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { m_listener.open(0, 15); }

    // The counter lives on the heap behind a shared_ptr, so a callback that holds its own copy
    // still has a valid counter after the Pair is moved out of makePair.
    struct Pair {
        RawSocket peer;
        std::unique_ptr<LineConnection> connection;
        std::shared_ptr<std::atomic<int>> disconnects = std::make_shared<std::atomic<int>>(0);
    };

    Pair makePair() {
        // The peer connects first, so accept() finds a pending connection to return.
        RawSocket peer = RawSocket::connectTo(m_listener.port());
        Pair pair{std::move(peer), std::make_unique<LineConnection>(m_listener.accept())};
        pair.connection->OnDisconnected = [count = pair.disconnects] { ++*count; };
        return pair;
    }

    TcpListener m_listener;
};

// A default-constructed connection throws NoConnection, not ConnectionClosed, and HangUp on it
// reports nothing.
TEST_F(LineConnectionTest, FreshConnectionHasNoSocket) {
    LineConnection connection;
    int disconnects = 0;
    connection.OnDisconnected = [&] { ++disconnects; };
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_THROW(connection.ReadLine(), NoConnection);
    EXPECT_THROW(connection.ReadLine(5), NoConnection);
    EXPECT_THROW(connection.WriteLine("x"), NoConnection);
    connection.HangUp();
    EXPECT_EQ(disconnects, 0);
}

TEST_F(LineConnectionTest, ReadsEveryTerminatorFormAcrossReceives) {
    Pair pair = makePair();
    // Over 32 KiB in one go, so lines straddle receives.
    pair.peer.send("a\r\r\nb\n\r\n" + std::string(Max, 'x') + "\n" + std::string(Max - 1, 'y') +
                   "\r\nlast\r\n");
    // "a\r\r\n" gives "a\r": only the CR right before the LF is removed. "b\n" shows that a bare
    // LF also ends a line.
    EXPECT_EQ(pair.connection->ReadLine(), "a\r");
    EXPECT_EQ(pair.connection->ReadLine(), "b");
    EXPECT_EQ(pair.connection->ReadLine(), "");
    // Max bytes followed by LF are accepted, and Max-1 bytes plus a CR before the LF are also Max
    // bytes. So the limit counts every byte in front of the LF.
    EXPECT_EQ(pair.connection->ReadLine(), std::string(Max, 'x'));
    EXPECT_EQ(pair.connection->ReadLine(), std::string(Max - 1, 'y'));
    EXPECT_EQ(pair.connection->ReadLine(), "last");
}

TEST_F(LineConnectionTest, OverLongLinesFailAndConsumeNothing) {
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"MaxBytesAndCrLf", std::string(Max, 'x') + "\r\n"},
        {"OneOverMaxWithoutLf", std::string(Max + 1, 'x')},
        {"ShortLineThenOverLong", "ok\r\n" + std::string(Max + 1, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = makePair();
        pair.peer.send(c.sent);
        if (c.sent.starts_with("ok")) {
            EXPECT_EQ(pair.connection->ReadLine(), "ok");
        }
        // A limit far above the test's pace: the refusal must come as soon as the bytes are in,
        // not after waiting for an LF.
        EXPECT_THROW(pair.connection->ReadLine(5000), LineTooLong);
        // A second identical refusal shows the failed read consumed nothing. The same bytes are
        // still buffered, and the connection stays open.
        EXPECT_THROW(pair.connection->ReadLine(5000), LineTooLong);
        EXPECT_TRUE(pair.connection->IsConnected());
    }
}

TEST_F(LineConnectionTest, MaxBytesWithoutLfKeepWaiting) {
    Pair pair = makePair();
    pair.peer.send(std::string(Max, 'x'));
    // Exactly Max bytes are not yet over the limit, so the read simply times out and returns ""
    // while it keeps the bytes.
    EXPECT_EQ(pair.connection->ReadLine(50), "");
    pair.peer.send("\n");
    EXPECT_EQ(pair.connection->ReadLine(5000), std::string(Max, 'x'));
}

TEST_F(LineConnectionTest, TimeoutKeepsIncompleteLine) {
    Pair pair = makePair();
    pair.peer.send("hel");
    // A timed-out read returns "" but keeps "hel" buffered. The following ReadLine without an
    // argument uses the ReadTimeout field.
    EXPECT_EQ(pair.connection->ReadLine(5), "");
    pair.connection->ReadTimeout = 5;
    EXPECT_EQ(pair.connection->ReadLine(), "");
    pair.peer.send("lo\r\n");
    EXPECT_EQ(pair.connection->ReadLine(5000), "hello");
}

TEST_F(LineConnectionTest, PeerCloseHandsOutCompleteLinesThenFails) {
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> lines;
    };
    // After the peer closes, complete lines are still handed out, and a trailing unterminated part
    // such as "part" is dropped.
    const Case cases[] = {
        {"TwoCompleteLines", "one\r\ntwo\r\n", {"one", "two"}},
        {"CompleteThenIncomplete", "one\r\npart", {"one"}},
        {"NothingAtAll", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = makePair();
        pair.peer.send(c.sent);
        pair.peer.close();
        for (const std::string& line : c.lines) {
            EXPECT_EQ(pair.connection->ReadLine(), line);
        }
        bool connectedWhenReported = true;
        int reportsBeforeFailure = -1;
        // Swapped in just before the failing read, so it can record IsConnected at the moment of
        // the report. It holds its own copy of the counter.
        pair.connection->OnDisconnected = [&, count = pair.disconnects] {
            connectedWhenReported = pair.connection->IsConnected();
            ++*count;
        };
        try {
            pair.connection->ReadLine();
            ADD_FAILURE() << "read past the end of the stream";
        } catch (const ConnectionClosed&) {
            // Read inside the catch, this proves the report was made before the exception reached
            // the caller.
            reportsBeforeFailure = *pair.disconnects;
        }
        EXPECT_EQ(reportsBeforeFailure, 1);
        EXPECT_FALSE(connectedWhenReported);
        EXPECT_FALSE(pair.connection->IsConnected());
        // Every later operation, and a HangUp, must neither reopen the connection nor report
        // again; the count stays at 1.
        EXPECT_THROW(pair.connection->ReadLine(), ConnectionClosed);
        EXPECT_THROW(pair.connection->WriteLine("x"), ConnectionClosed);
        pair.connection->HangUp();
        EXPECT_EQ(*pair.disconnects, 1);
    }
}

// A reset, unlike an orderly close, is a transport failure. The read throws ConnectionReset, yet
// the connection stays connected and nothing is reported.
TEST_F(LineConnectionTest, ResetByPeerFailsAndLeavesSocketOpen) {
    Pair pair = makePair();
    pair.peer.reset();
    try {
        pair.connection->ReadLine();
        FAIL() << "read succeeded on a reset connection";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), SocketErrorCode::ConnectionReset);
        // The message puts the error number and its text on two lines joined by CRLF.
        EXPECT_STREQ(error.what(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    EXPECT_TRUE(pair.connection->IsConnected());
    EXPECT_EQ(*pair.disconnects, 0);
}

TEST_F(LineConnectionTest, WriteToResetPeerClosesWithoutSignal) {
    Pair pair = makePair();
    pair.peer.reset();
    int code = 0;
    // The reset may be noticed on the first write or the next; SIGPIPE must never end the test.
    for (int attempt = 0; attempt < 10 && code == 0; ++attempt) {
        try {
            pair.connection->WriteLine("into the void");
        } catch (const TransportError& error) {
            code = error.code();
        }
    }
    // A failed write closes the connection without an OnDisconnected report, so later writes throw
    // ConnectionClosed.
    EXPECT_TRUE(code == SocketErrorCode::ConnectionReset || code == SocketErrorCode::Shutdown) << code;
    EXPECT_FALSE(pair.connection->IsConnected());
    EXPECT_EQ(*pair.disconnects, 0);
    EXPECT_THROW(pair.connection->WriteLine("again"), ConnectionClosed);
}

TEST_F(LineConnectionTest, WriteLineSendsTextAndCrLfAsOneLine) {
    Pair pair = makePair();
    pair.connection->WriteLine("");
    pair.connection->WriteLine("say:hi");
    pair.connection->WriteLine(std::string("a\0b", 3));
    // Each WriteLine appends CRLF, and an embedded NUL passes through. The total is 2 + 8 + 5 = 15
    // bytes.
    const std::string expected = std::string("\r\nsay:hi\r\na\0b\r\n", 15);
    EXPECT_EQ(pair.peer.receive(expected.size()), expected);
}

TEST_F(LineConnectionTest, HangUpSendsWrittenLinesThenEndsOnce) {
    Pair pair = makePair();
    pair.connection->WriteLine("bye");
    // HangUp delivers the lines already written before it ends the stream. A second HangUp is a
    // no-op and does not report again.
    pair.connection->HangUp();
    EXPECT_FALSE(pair.connection->IsConnected());
    pair.connection->HangUp();
    EXPECT_EQ(*pair.disconnects, 1);
    EXPECT_EQ(pair.peer.receive(5), "bye\r\n");
    EXPECT_TRUE(pair.peer.atEnd());
    EXPECT_THROW(pair.connection->WriteLine("late"), ConnectionClosed);
    EXPECT_THROW(pair.connection->ReadLine(), ConnectionClosed);
}

TEST_F(LineConnectionTest, ReadAfterHangUpHandsOutBufferedLines) {
    Pair pair = makePair();
    pair.peer.send("a\r\nb\r\npart");
    EXPECT_EQ(pair.connection->ReadLine(), "a");
    pair.connection->HangUp();
    // Complete lines buffered before HangUp can still be read afterwards. The partial "part" is
    // dropped.
    EXPECT_EQ(pair.connection->ReadLine(), "b");
    EXPECT_THROW(pair.connection->ReadLine(), ConnectionClosed);
    EXPECT_EQ(*pair.disconnects, 1);
}

TEST_F(LineConnectionTest, HangUpWakesBlockedReader) {
    struct Case {
        const char* name;
        int timeoutMs;
    };
    // Both a read without a limit and one with a 60 s limit must be woken by HangUp, not by their
    // timeout.
    const Case cases[] = {{"WithoutLimit", LineConnection::DefaultTimeout}, {"WithLongLimit", 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair = makePair();
        pair.peer.send("partial");
        std::promise<pid_t> readingThread;
        auto read = std::async(std::launch::async, [&] {
            // The reading thread's id is passed out so waitUntilThreadSleeps can confirm it is
            // actually blocked before HangUp is called.
            readingThread.set_value(gettid());
            try {
                pair.connection->ReadLine(c.timeoutMs);
                return std::string("returned");
            } catch (const ConnectionClosed&) {
                return std::string("closed");
            } catch (const std::exception& error) {
                // Any other error comes back as its text, so a wrong exception shows up in the
                // failure message.
                return std::string(error.what());
            }
        });
        EXPECT_TRUE(waitUntilThreadSleeps(readingThread.get_future().get()));

        pair.connection->HangUp();
        const auto status = read.wait_for(std::chrono::seconds(5));
        EXPECT_EQ(status, std::future_status::ready);
        if (status != std::future_status::ready) {
            pair.peer.close();  // frees the stuck reader so the test can end
        }
        EXPECT_EQ(read.get(), "closed");
        EXPECT_EQ(*pair.disconnects, 1);
        EXPECT_FALSE(pair.connection->IsConnected());
    }
}

TEST_F(LineConnectionTest, HangUpWakesBlockedWriterWithoutSignal) {
    Pair pair = makePair();
    std::promise<pid_t> writingThread;
    // The peer never reads, so the socket's buffers fill and a write blocks.
    auto write = std::async(std::launch::async, [&] {
        writingThread.set_value(gettid());
        try {
            for (;;) {
                pair.connection->WriteLine(std::string(16000, 'w'));
            }
        } catch (const LineError& error) {
            return std::string(error.what());
        }
    });
    EXPECT_TRUE(waitUntilThreadSleeps(writingThread.get_future().get()));

    pair.connection->HangUp();
    const auto status = write.wait_for(std::chrono::seconds(5));
    EXPECT_EQ(status, std::future_status::ready);
    if (status != std::future_status::ready) {
        pair.peer.reset();  // frees the stuck writer so the test can end
    }
    const std::string failure = write.get();
    // The blocked writer may see either the closed connection or the shutdown of its socket,
    // depending on where HangUp catches it.
    EXPECT_TRUE(failure == ConnectionClosed().what() ||
                failure == TransportError(SocketErrorCode::Shutdown).what())
        << failure;
    EXPECT_EQ(*pair.disconnects, 1);
}

// The reader sees the peer close while HangUp runs at the same time. Over 50 rounds, whichever
// side wins, exactly one report must be made.
TEST_F(LineConnectionTest, HangUpRacingPeerCloseReportsOnce) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Pair pair = makePair();
        auto read = std::async(std::launch::async, [&] {
            try {
                pair.connection->ReadLine();
            } catch (const LineError&) {
            }
        });
        pair.peer.close();
        pair.connection->HangUp();
        read.get();
        EXPECT_EQ(*pair.disconnects, 1);
    }
}

TEST_F(LineConnectionTest, ConcurrentWritersNeverInterleave) {
    constexpr int Writers = 4;
    constexpr int LinesEach = 200;
    // Small buffers at both ends make long lines wait for room part-way through their send, when
    // another writer's bytes could slip in between.
    const int smallBuffer = 4096;
    const int clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(clientFd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(clientFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    LineConnection client(clientFd);
    const int serverFd = m_listener.accept();
    ::setsockopt(serverFd, SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
    LineConnection server(serverFd);

    // The first character is the writer's index, a single digit because Writers is 4. As an
    // example, writer 1, seq 5 gets (4985 + 131) % 12000 = 5116 copies of 'b'.
    const auto lineOf = [](int writer, int seq) {
        // Lengths up to about 12 KiB, so a line often needs more than one send.
        return std::to_string(writer) + " " + std::to_string(seq) + " " +
               std::string(static_cast<std::size_t>((seq * 997 + writer * 131) % 12000),
                           static_cast<char>('a' + writer));
    };
    std::vector<std::thread> writers;
    for (int writer = 0; writer < Writers; ++writer) {
        writers.emplace_back([&, writer] {
            try {
                for (int seq = 0; seq < LinesEach; ++seq) {
                    server.WriteLine(lineOf(writer, seq));
                }
            } catch (const LineError&) {
                // The reader hung up after a mismatch it has already reported.
            }
        });
    }
    // Lines from different writers may alternate, but each writer's lines must arrive whole and in
    // its own order.
    int next[Writers] = {};
    int mismatches = 0;
    for (int received = 0; received < Writers * LinesEach && mismatches == 0; ++received) {
        const std::string line = client.ReadLine(5000);
        // An empty line gives -1, which the range check below rejects.
        const int writer = line.empty() ? -1 : line[0] - '0';
        if (writer < 0 || writer >= Writers || line != lineOf(writer, next[writer])) {
            ++mismatches;
            ADD_FAILURE() << "line " << received << " is garbled or out of order: " << line.substr(0, 40);
            break;
        }
        ++next[writer];
    }
    if (mismatches != 0) {
        // The HangUp calls make the writers still blocked in WriteLine throw, so the joins below
        // can finish.
        client.HangUp();
        server.HangUp();
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
}

TEST_F(LineConnectionTest, DestructorClosesWithoutReport) {
    Pair pair = makePair();
    // Destroying the connection closes its socket, so the peer sees the end of the stream, but
    // OnDisconnected is not called.
    pair.connection.reset();
    EXPECT_EQ(*pair.disconnects, 0);
    EXPECT_TRUE(pair.peer.atEnd());
}

TEST_F(LineConnectionTest, ConnectReachesLocalHostInAnyCase) {
    const char* hosts[] = {"LOCALHOST", "localhost", "LocalHost", "127.0.0.1"};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        LineConnection client;
        bool connectedInside = false;
        // OnConnected runs inside Connect with the connection already open, so it can write the
        // first line.
        client.OnConnected = [&] {
            connectedInside = client.IsConnected();
            client.WriteLine("Vane");
        };
        client.Connect(host, m_listener.port());
        EXPECT_TRUE(connectedInside);
        RawSocket server(m_listener.accept());
        EXPECT_EQ(server.receive(6), "Vane\r\n");
    }
}

TEST_F(LineConnectionTest, ConnectFailuresReportNoNotification) {
    TcpListener closed;
    closed.open(0, 1);
    // Opening and closing a listener gives a port that is likely unused, so connecting to it is
    // refused.
    const std::uint16_t freePort = closed.port();
    closed.close();
    struct Case {
        const char* name;
        std::string host;
        int port;
        const char* message;
    };
    const Case cases[] = {
        {"Refused", "127.0.0.1", freePort, "Socket Error # 10061\r\nConnection refused."},
        {"RefusedByName", "localhost", freePort, "Socket Error # 10061\r\nConnection refused."},
        {"UnknownHost", "no-such-host.invalid", 23, "Socket Error # 11001\r\nHost not found."},
        {"NulInHostName", std::string("127.0.0.1\0evil", 14), 23, "Socket Error # 11001\r\nHost not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineConnection client;
        int notifications = 0;
        client.OnConnected = [&] { ++notifications; };
        client.OnDisconnected = [&] { ++notifications; };
        try {
            client.Connect(c.host, c.port);
            ADD_FAILURE() << "connect succeeded";
        } catch (const TransportError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_FALSE(client.IsConnected());
        // A failed Connect fires neither callback.
        EXPECT_EQ(notifications, 0);
    }
}

// When OnConnected throws, Connect closes the new socket without reporting it and rethrows the
// exception. The server side then sees only the end of the stream.
TEST_F(LineConnectionTest, ThrowingOnConnectedClosesSilentlyAndRethrows) {
    LineConnection client;
    int disconnects = 0;
    client.OnConnected = [] { throw TransportError(SocketErrorCode::ConnectionReset); };
    client.OnDisconnected = [&] { ++disconnects; };
    EXPECT_THROW(client.Connect("127.0.0.1", m_listener.port()), TransportError);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(disconnects, 0);
    RawSocket server(m_listener.accept());
    EXPECT_TRUE(server.atEnd());
}

TEST_F(LineConnectionTest, ReconnectDiscardsStaleBytes) {
    LineConnection client;
    client.Connect("127.0.0.1", m_listener.port());
    {
        RawSocket first(m_listener.accept());
        first.send("old\r\nstale\r\npartial");
        EXPECT_EQ(client.ReadLine(5000), "old");
        first.close();
        EXPECT_EQ(client.ReadLine(5000), "stale");
        // The unterminated "partial" left from the first peer must not reach the next connection.
        EXPECT_THROW(client.ReadLine(5000), ConnectionClosed);
    }
    client.Connect("127.0.0.1", m_listener.port());
    EXPECT_TRUE(client.IsConnected());
    RawSocket second(m_listener.accept());
    second.send("new\r\n");
    EXPECT_EQ(client.ReadLine(5000), "new");
}

TEST_F(LineConnectionTest, ConnectWhileOpenDropsTheOldSocket) {
    LineConnection client;
    int disconnects = 0;
    client.OnDisconnected = [&] { ++disconnects; };
    client.Connect("127.0.0.1", m_listener.port());
    RawSocket first(m_listener.accept());
    first.send("stale\r\n");
    // Connecting again while open closes the first socket without a report and discards its unread
    // "stale" line.
    client.Connect("127.0.0.1", m_listener.port());
    RawSocket second(m_listener.accept());
    EXPECT_TRUE(first.atEnd());
    second.send("fresh\r\n");
    EXPECT_EQ(client.ReadLine(5000), "fresh");
    EXPECT_EQ(disconnects, 0);
}

}  // namespace
