/*
 * Tests TcpListener against real loopback connections. Opening on port 0 picks a free port, and
 * accepted sockets have TCP_NODELAY set. A busy port raises TransportError with the address-in-use
 * code and its message. Close wakes a thread blocked in accept, and a closed listener can reopen
 * on its earlier port.
 */
#include "tcplistener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "lineerrors.h"
#include "rawsocket.h"
#include "threadwait.h"

namespace {

TEST(TcpListenerTest, AcceptsOnTheBoundPortWithNoDelay) {
    TcpListener listener;
    // Port 0 lets the system choose a free port, which port() then reports as nonzero.
    listener.open(0, 15);
    ASSERT_TRUE(listener.isOpen());
    ASSERT_NE(listener.port(), 0);

    RawSocket client = RawSocket::connectTo(listener.port());
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    ::close(accepted);
}

TEST(TcpListenerTest, BusyPortFailsWithAddressInUse) {
    TcpListener first;
    first.open(0, 15);
    TcpListener second;
    try {
        // first already holds this port, so the open must throw and leave second closed.
        second.open(first.port(), 15);
        FAIL() << "a second listener opened on a busy port";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), SocketErrorCode::AddressInUse);
        EXPECT_STREQ(error.what(), "Socket Error # 10048\r\nAddress already in use.");
    }
    EXPECT_FALSE(second.isOpen());
}

TEST(TcpListenerTest, CloseWakesBlockedAccept) {
    TcpListener listener;
    listener.open(0, 15);
    std::promise<pid_t> acceptingThread;
    auto accepted = std::async(std::launch::async, [&] {
        acceptingThread.set_value(gettid());
        return listener.accept();
    });
    // Closing only after the accepting thread is seen asleep makes the test cover a thread blocked
    // inside accept, not one that has not yet called it.
    EXPECT_TRUE(waitUntilThreadSleeps(acceptingThread.get_future().get()));

    listener.close();
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(accepted.get(), -1);
    EXPECT_FALSE(listener.isOpen());

    // A second close does nothing, and accept on a closed listener returns -1 at once instead of
    // blocking.
    listener.close();
    EXPECT_EQ(listener.accept(), -1);
}

TEST(TcpListenerTest, ReopensOnTheSamePortAfterClose) {
    TcpListener listener;
    listener.open(0, 15);
    const std::uint16_t port = listener.port();
    {
        // A connection that was accepted and closed leaves the port in TIME_WAIT; reuse allows it.
        RawSocket client = RawSocket::connectTo(port);
        const int accepted = listener.accept();
        ::close(accepted);
    }
    listener.close();
    // Reopening on the remembered port must succeed even though the earlier connection's port may
    // still be in TIME_WAIT.
    listener.open(port, 15);
    EXPECT_EQ(listener.port(), port);
    RawSocket client = RawSocket::connectTo(port);
    const int accepted = listener.accept();
    EXPECT_GE(accepted, 0);
    ::close(accepted);
}

}  // namespace
