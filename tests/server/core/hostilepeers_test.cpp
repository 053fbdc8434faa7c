// Peers that misbehave on purpose, against the real core over real sockets: none of them may
// delay a well-behaved client's answer, hold a slot for ever, or break the server's lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chatserver.h"
#include "rawclient.h"
#include "recordingevents.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string BigAnswer(16379, 'x');

// The server's end of the one connection made to port in this process, or -1.
int acceptedSocket(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localLength = sizeof local;
        socklen_t remoteLength = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0) {
            return fd;
        }
    }
    return -1;
}

int tcpOption(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, IPPROTO_TCP, name, &value, &length);
    return value;
}

// The core with short peer limits and a tree where "Big" is answered with the longest text a say
// line carries: Root / Hello: "Hi there" / Big: 16,379 x / --Greetings--: "Good day".
class HostilePeersTest : public testing::Test {
public:
    void SetUp() override {
        server.withTree([](DialogTree& tree) {
            const auto root = tree.appendChild(std::nullopt, "Root");
            tree.appendChild(tree.appendChild(root, "Hello"), "Hi there");
            tree.appendChild(tree.appendChild(root, "Big"), BigAnswer);
            tree.appendChild(tree.appendChild(root, "--Greetings--"), "Good day");
        });
        ChatServer::PeerLimits limits;
        limits.writeDeadline = 1000ms;
        limits.nameTimeout = 1500ms;
        server.setPeerLimits(limits);
        server.setAnswerWait(1);
        server.start(0);
    }
    void TearDown() override { EXPECT_TRUE(server.stop()); }

    std::unique_ptr<RawClient> join(const std::string& name, int receiveBuffer = 0) {
        auto client = std::make_unique<RawClient>(server.port(), 5000, receiveBuffer);
        EXPECT_TRUE(client->connected());
        client->sendLine(name);
        EXPECT_EQ(client->readLine(), "Welcome to Parleyvane (Version 0.1");
        EXPECT_EQ(client->readLine(), "say:Good day");
        return client;
    }

    // Bob's "Hello" is answered at once; the time it took.
    std::chrono::milliseconds answerTime(RawClient& bob) {
        const auto start = std::chrono::steady_clock::now();
        bob.sendLine("say:Hello");
        EXPECT_EQ(bob.readLine(), "say:Hi there");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    bool slotTaken(const std::string& name) const {
        const auto names = server.nicknames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    RecordingEvents events;
    ChatServer server{events, 7};
};

TEST_F(HostilePeersTest, NoPeerHurtsAnother) {
    struct Case {
        const char* name;
        // Does the harm; may keep what it needs alive in `held` until the check.
        std::function<void(HostilePeersTest&, std::vector<std::unique_ptr<RawClient>>& held)> harm;
        // What must hold afterwards, waited for.
        std::function<bool(HostilePeersTest&, std::vector<std::unique_ptr<RawClient>>& held)> settled;
    };
    const Case cases[] = {
        {"a reader that stops reading is ended after the write deadline",
         [](HostilePeersTest& t, auto& held) {
             auto& slow = held.emplace_back(t.join("Slow", 4096));
             for (int i = 0; i < 400; ++i) {
                 slow->sendLine("say:Big");
             }
         },
         [](HostilePeersTest& t, auto&) {
             return t.events.countLogs(": Slow stopped responding.") == 1 &&
                    t.events.countLogs(": Slow disconnected!") == 1 && !t.slotTaken("Slow");
         }},
        {"a connection without a name line is closed after the name timeout",
         [](HostilePeersTest& t, auto& held) {
             auto& silent = held.emplace_back(std::make_unique<RawClient>(t.server.port()));
             silent->send("Silent without an end");
         },
         [](HostilePeersTest& t, auto& held) {
             return t.events.countLogs(": A connection sent no name line within 1500 ms and was closed.") ==
                        1 &&
                    held.front()->waitForClose(0) && t.server.clientCount() == 1;
         }},
        {"a reset in the middle of a line frees the slot",
         [](HostilePeersTest& t, auto&) {
             auto resetter = t.join("Resetter");
             resetter->send("say:Hel");
             resetter->reset();
         },
         [](HostilePeersTest& t, auto&) {
             return t.events.countLogs(": Resetter disconnected!") == 1 && !t.slotTaken("Resetter");
         }},
        {"random bytes are read and dropped",
         [](HostilePeersTest& t, auto& held) {
             auto& noisy = held.emplace_back(t.join("Noisy"));
             std::string noise;
             for (int i = 0; i < 4096; ++i) {
                 noise += static_cast<char>((i * 131 + 7) % 256 == '\n' ? 'n' : (i * 131 + 7) % 256);
             }
             noisy->send(noise + "\r\n\xff\xfb\x01\r\nSAY:x\r\n");
         },
         [](HostilePeersTest& t, auto&) { return t.slotTaken("Noisy") && !t.events.logs().empty(); }},
        {"a telnet client's negotiation is not part of its lines",
         [](HostilePeersTest& t, auto& held) {
             auto& telnet = held.emplace_back(std::make_unique<RawClient>(t.server.port()));
             telnet->send(
                 "\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f"
                 "Tel\r\n");
             EXPECT_EQ(telnet->readLine(), "Welcome to Parleyvane (Version 0.1");
             EXPECT_EQ(telnet->readLine(), "say:Good day");
             telnet->send("say:Hel\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s + "lo\r\n");
             EXPECT_EQ(telnet->readLine(), "say:Hi there");
         },
         [](HostilePeersTest& t, auto&) { return t.slotTaken("Tel"); }},
        {"a control byte in a name cannot forge a log line",
         [](HostilePeersTest& t, auto& held) {
             held.emplace_back(t.join("Mal\r12:00:00: Bob disconnected!"));
         },
         [](HostilePeersTest& t, auto&) {
             return t.events.countLogs(": Mal\\r12:00:00: Bob disconnected! connected!") == 1 &&
                    t.events.countLogs(": Bob disconnected!") == 0;
         }},
    };
    auto bob = join("Bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> held;
        c.harm(*this, held);
        // While the harm goes on, Bob is answered as fast as ever.
        for (int i = 0; i < 5; ++i) {
            EXPECT_LT(answerTime(*bob), 500ms);
        }
        EXPECT_TRUE(waitUntil([&] { return c.settled(*this, held); }));
        EXPECT_LT(answerTime(*bob), 500ms);
    }
}

// The write deadline is the kernel's user timeout, which on an idle connection would override
// keepalive's probe count and end a healthy client at its first lost probe: once the client has
// acknowledged its output, its socket carries none, and keepalive probes it as configured.
TEST_F(HostilePeersTest, AnIdleClientIsJudgedByKeepaliveAlone) {
    ChatServer::PeerLimits limits;
    limits.writeDeadline = 300ms;
    limits.keepAliveIdle = 1s;
    server.setPeerLimits(limits);
    auto idle = join("Idle");
    const int fd = acceptedSocket(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tcpOption(fd, TCP_KEEPIDLE), 1);
    EXPECT_GE(tcpOption(fd, TCP_KEEPCNT), 3);
    EXPECT_TRUE(waitUntil([&] { return tcpOption(fd, TCP_USER_TIMEOUT) == 0; }, 2s));
    EXPECT_TRUE(slotTaken("Idle"));
}

// A client in its answer wait is not read from; a line passed on to it meanwhile sets the write
// limit, which is lifted again once the client has taken the line, not only after the wait.
TEST_F(HostilePeersTest, AWaitingClientsWriteLimitIsLiftedOnceItHasTakenItsOutput) {
    ChatServer::PeerLimits limits;
    limits.writeDeadline = 300ms;
    server.setPeerLimits(limits);
    server.setAnswerWait(3);
    auto ann = join("Ann");
    const int fd = acceptedSocket(server.port());
    ASSERT_GE(fd, 0);
    auto bob = join("Bob");
    ann->sendLine("say:Where am I");
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Where am I"; }));
    bob->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Where am I");
    EXPECT_TRUE(waitUntil([&] { return tcpOption(fd, TCP_USER_TIMEOUT) == 0; }, 2s));
    // Ann's thread is still in its wait: her answer has not been written yet.
    EXPECT_EQ(server.history(0).size(), 1u);
}

TEST_F(HostilePeersTest, SentLinesFitTheLimitAndLongTextsAreClipped) {
    auto mal = join("Mal");
    // 16,384 bytes before the LF: accepted, and put back to Mal after the answer wait.
    mal->send("say:" + std::string(16380, 'y') + "\n");
    EXPECT_EQ(mal->readLine(), "say:" + std::string(16379, 'y'));
    mal->sendLine("say:Big");
    EXPECT_EQ(mal->readLine(), "say:" + BigAnswer);
}

TEST_F(HostilePeersTest, AFailedPassOnIsTheTargetsFailure) {
    auto ann = join("Ann");
    auto bob = join("Bob");
    // Ann's sentence has no answer: it becomes the pending question while she waits; then she
    // resets her connection before her thread has read again.
    ann->sendLine("say:Where am I");
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Where am I"; }));
    ann->reset();
    // Bob's line would pass the question on to Ann; the write fails, so Bob's own line is
    // answered as if nobody else were there, and Bob stays connected.
    bob->sendLine("say:Hello");
    EXPECT_EQ(bob->readLine(), "say:Hi there");
    EXPECT_TRUE(waitUntil([&] { return !slotTaken("Ann"); }));
    EXPECT_EQ(events.countLogs(": Bob disconnected!"), 0);
    EXPECT_LT(answerTime(*bob), 500ms);
}

TEST_F(HostilePeersTest, APassOnNeverWaitsOnAReaderThatStoppedReading) {
    ChatServer::PeerLimits patient;
    server.setPeerLimits(patient);
    auto mal = join("Mal", 4096);
    auto ann = join("Ann");
    auto bob = join("Bob");
    // Mal's thread ends up blocked writing answers Mal does not read: its history stops growing.
    for (int i = 0; i < 400; ++i) {
        mal->sendLine("say:Big");
    }
    std::size_t lines = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::size_t before = lines;
            std::this_thread::sleep_for(300ms);
            lines = server.history(0).size();
            return lines > 1 && lines == before;
        },
        10s));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Ann's unanswered sentence is pending; Bob's next line passes it on to Ann, never to Mal,
        // and Bob's turn ends at once.
        ann->sendLine("say:Unknown " + std::to_string(round));
        ASSERT_TRUE(waitUntil([&] { return !server.pendingQuestion().empty(); }));
        bob->sendLine("say:Hello");
        EXPECT_EQ(ann->readLine(1000), "say:Unknown " + std::to_string(round));
        EXPECT_EQ(ann->readLine(), "say:Unknown " + std::to_string(round));  // after her own wait
        ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion().empty(); }));
    }
    EXPECT_TRUE(slotTaken("Mal"));
}

}  // namespace
