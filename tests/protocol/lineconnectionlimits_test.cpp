// The parts of a connection that keep a writer or a reader from waiting on a peer for long.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "lineconnection.h"
#include "lineerrors.h"
#include "lossyloopback.h"
#include "peersocket.h"
#include "rawsocket.h"
#include "tcplistener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

int userTimeout(int fd) {
    return intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
}

tcp_info tcpInfo(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

// Checks every few milliseconds until the condition holds; false after the timeout.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class LineConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_listener.open(0, 15);
        peer = std::make_unique<RawSocket>(RawSocket::connectTo(m_listener.port()));
        serverFd = m_listener.accept();
        connection = std::make_unique<LineConnection>(serverFd);
    }

    TcpListener m_listener;
    std::unique_ptr<RawSocket> peer;
    // The connection's socket, for reading its options; valid while the connection is open.
    int serverFd = -1;
    std::unique_ptr<LineConnection> connection;
};

TEST_F(LineConnectionLimitsTest, ReadLineWithinBoundsTheWholeCallAndTellsAnEmptyLine) {
    peer->send("\r\nNa");
    EXPECT_EQ(connection->ReadLineWithin(1000), "");
    // Bytes that keep trickling in do not stretch the limit.
    auto trickle = std::async(std::launch::async, [&] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(50ms);
            peer->send("m");
        }
    });
    const auto start = Clock::now();
    EXPECT_EQ(connection->ReadLineWithin(200), std::nullopt);
    EXPECT_LT(Clock::now() - start, 350ms);
    trickle.get();
    peer->send("e\r\n");
    EXPECT_EQ(connection->ReadLineWithin(1000), "Nammmmmmmme");
}

TEST_F(LineConnectionLimitsTest, TryWriteLineNeverWaitsOnAPeerThatDoesNotRead) {
    const std::string text(16000, 'x');
    // Fill until the socket cannot take a whole line; each call returns at once.
    int lines = 0;
    for (; lines < 10000; ++lines) {
        const auto start = Clock::now();
        const bool taken = connection->TryWriteLine(text);
        EXPECT_LT(Clock::now() - start, 200ms);
        if (!taken) {
            break;
        }
    }
    EXPECT_GT(lines, 0);
    EXPECT_LT(lines, 10000);
    EXPECT_TRUE(connection->IsConnected());

    // A writer blocked on the same connection keeps its lock; a try gives up instead of waiting.
    auto blocked = std::async(std::launch::async, [&] {
        try {
            for (;;) {
                connection->WriteLine(text);
            }
        } catch (const LineError&) {
        }
    });
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    EXPECT_FALSE(connection->TryWriteLine("say:Kicked by server!"));
    EXPECT_LT(Clock::now() - start, 200ms);
    connection->HangUp();
    blocked.get();
    EXPECT_THROW(connection->TryWriteLine("late"), ConnectionClosed);
}

TEST_F(LineConnectionLimitsTest, KeepaliveGivesAnIdlePeerSeveralProbes) {
    peersocket::setKeepAlive(serverFd, 60s);
    EXPECT_EQ(intOption(serverFd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(serverFd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_LE(intOption(serverFd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_GE(intOption(serverFd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // A user timeout would override the probe count.
    EXPECT_EQ(userTimeout(serverFd), 0);
}

// The write deadline is the kernel's user timeout, which would also end an idle connection at
// its first lost keepalive probe; so it is set only while output waits for the peer.
TEST_F(LineConnectionLimitsTest, TheWriteDeadlineHoldsOnlyWhileOutputIsQueued) {
    constexpr auto Deadline = 300ms;
    connection->WriteDeadline = Deadline;
    peersocket::setKeepAlive(serverFd, 1s);
    std::promise<void> readerStarted;
    auto reader = std::async(std::launch::async, [&] {
        readerStarted.set_value();
        try {
            for (;;) {
                connection->ReadLine();
            }
        } catch (const TransportError& error) {
            return error.code();
        } catch (const LineError&) {
        }
        return 0;
    });
    readerStarted.get_future().wait();
    EXPECT_EQ(userTimeout(serverFd), 0);

    connection->WriteLine("hello");
    EXPECT_EQ(peer->receive(7), "hello\r\n");
    // The reader lifts the limit once the peer has acknowledged the line.
    EXPECT_TRUE(waitUntil([&] { return userTimeout(serverFd) == 0; }, 2s));

    // Idle well past keepalive's start plus the deadline: the peer answers the probes (an ack
    // came long after the last data) and keeps its connection.
    EXPECT_TRUE(waitUntil(
        [&] {
            const tcp_info info = tcpInfo(serverFd);
            return info.tcpi_last_data_recv >= 2500 &&
                   info.tcpi_last_ack_recv + 1200 < info.tcpi_last_data_recv;
        },
        6s));
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(reader.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(userTimeout(serverFd), 0);

    // The peer stops reading: once its buffers are full, the output stays queued and the
    // connection ends soon after the deadline, for the writer or the reader.
    const auto start = Clock::now();
    auto writer = std::async(std::launch::async, [&] {
        try {
            for (;;) {
                connection->WriteLine(std::string(16000, 'w'));
            }
        } catch (const TransportError& error) {
            return error.code();
        } catch (const LineError&) {
        }
        return 0;
    });
    EXPECT_TRUE(waitUntil([&] { return userTimeout(serverFd) == Deadline.count(); }, 1s));
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, Deadline + 2s);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    const int writerCode = writer.get();
    const int readerCode = reader.get();
    EXPECT_TRUE(writerCode == SocketErrorCode::TimedOut || readerCode == SocketErrorCode::TimedOut)
        << writerCode << " " << readerCode;
}

// With real loss: the first keepalive probe and the next are lost, then the path heals. A user
// timeout kept set would end the connection at the second probe; keepalive's own count lets it
// live. Then the path breaks while a line is queued, and the deadline ends the connection.
TEST(LineConnectionLostPackets, AnIdlePeerOutlivesLostProbesButQueuedOutputKeepsTheDeadline) {
    const auto outcome = LossyLoopback::run([](LossyLoopback& network) -> std::string {
        constexpr auto Deadline = 300ms;
        TcpListener listener;
        listener.open(0, 5);
        RawSocket peer = RawSocket::connectTo(listener.port());
        const int fd = listener.accept();
        LineConnection connection(fd);
        connection.WriteDeadline = Deadline;
        peersocket::setKeepAlive(fd, 1s);
        auto reader = std::async(std::launch::async, [&] {
            try {
                for (;;) {
                    connection.ReadLine();
                }
            } catch (const TransportError& error) {
                return error.code();
            } catch (const LineError&) {
            }
            return 0;
        });
        const auto ended = [&] { return reader.wait_for(0s) == std::future_status::ready; };
        connection.WriteLine("hello");
        if (peer.receive(7) != "hello\r\n" || !waitUntil([&] { return userTimeout(fd) == 0; }, 2s)) {
            return "the line did not arrive, or the limit stayed set after it was acknowledged";
        }

        if (!network.dropAll(true)) {
            return "could not break the path";
        }
        const bool twoLost = waitUntil([&] { return tcpInfo(fd).tcpi_probes >= 2 || ended(); }, 5s);
        if (!network.dropAll(false)) {
            return "could not heal the path";
        }
        // The next probe is answered, which clears the count of unanswered ones.
        if (!twoLost || !waitUntil([&] { return tcpInfo(fd).tcpi_probes == 0 || ended(); }, 5s) || ended()) {
            return "the idle peer was dropped (error " + std::to_string(ended() ? reader.get() : 0) + ")";
        }

        if (!network.dropAll(true)) {
            return "could not break the path again";
        }
        const auto start = Clock::now();
        connection.WriteLine("queued");
        if (reader.wait_for(5s) != std::future_status::ready) {
            network.dropAll(false);
            connection.HangUp();
            return "queued output outlived the deadline";
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const int code = reader.get();
        if (code != SocketErrorCode::TimedOut || took > Deadline + 2s) {
            return "ended with error " + std::to_string(code) + " after " + std::to_string(took.count()) +
                   " ms";
        }
        return "";
    });
    if (!outcome) {
        GTEST_SKIP() << "no user and network namespace with tc here to drop packets in";
    }
    EXPECT_EQ(*outcome, "");
}

}  // namespace
