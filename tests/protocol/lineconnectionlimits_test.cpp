// The parts of a connection that keep a writer or a reader from waiting on a peer for long.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "lineconnection.h"
#include "lineerrors.h"
#include "rawsocket.h"
#include "tcplistener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LineConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_listener.open(0, 15);
        peer = std::make_unique<RawSocket>(RawSocket::connectTo(m_listener.port()));
        connection = std::make_unique<LineConnection>(m_listener.accept());
    }

    TcpListener m_listener;
    std::unique_ptr<RawSocket> peer;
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

}  // namespace
