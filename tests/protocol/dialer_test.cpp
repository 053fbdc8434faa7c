/*
 * Tests the dialer against loopback listeners: a dial returns a blocking socket, failures surface
 * as TransportError codes, an unanswered connect ends at its time limit, and cancel() ends an
 * attempt from another thread. A dial ended by cancel() returns nullptr instead of throwing, and a
 * cancel() made before the dial starts still makes it return nullptr.
 */
#include "dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lineerrors.h"
#include "silentlistener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with a port the system picked.
class Listener {
public:
    // The zeroed address leaves the port at 0, so bind lets the system pick one, and getsockname
    // reads back which one it picked.
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    // Resetting m_fd to -1 lets the destructor call close() again after an explicit close without
    // closing the descriptor twice.
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Yields the TransportError code, or 0 when the dial returns without throwing; any other exception
// passes through to the test.
int errorCode(const std::function<void()>& dial) {
    try {
        dial();
    } catch (const TransportError& error) {
        return error.code();
    }
    return 0;
}

TEST(Dialer, ConnectsToAddressesAndLocalhostAsABlockingSocket) {
    const Listener listener;
    for (const char* host : {"127.0.0.1", "LOCALHOST", "LocalHost"}) {
        SCOPED_TRACE(host);
        Dialer dialer;
        const auto socket = dialer.dial(host, listener.port(), 2s);
        ASSERT_NE(socket, nullptr);
        // The dialer must hand back the socket in blocking mode, whatever mode it used while
        // connecting.
        EXPECT_EQ(::fcntl(socket->get(), F_GETFL) & O_NONBLOCK, 0);
    }
}

TEST(Dialer, FailuresCarryTheirCodes) {
    // Binding and then closing gives a port that is very likely free, so a connect to it is
    // refused.
    Listener closed;
    const int closedPort = closed.port();
    closed.close();
    struct Case {
        const char* name;
        const char* host;
        int port;
        int code;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", closedPort, SocketErrorCode::ConnectionRefused},
        {"unknown name", "no-such-host.invalid", 23, SocketErrorCode::HostNotFound},
        {"port out of range", "127.0.0.1", 65536, socketErrorCode(EINVAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialer dialer;
        EXPECT_EQ(errorCode([&] { dialer.dial(c.host, c.port, 5s); }), c.code);
    }
}

TEST(Dialer, UnansweredConnectTimesOutAtTheLimit) {
    const SilentListener silent;
    if (!silent.silent()) {
        GTEST_SKIP() << "every connect was answered";
    }
    Dialer dialer;
    const auto began = Clock::now();
    EXPECT_EQ(errorCode([&] { dialer.dial("127.0.0.1", silent.port(), 300ms); }), SocketErrorCode::TimedOut);
    const auto took = Clock::now() - began;
    // 10 ms of slack below the 300 ms limit, for clock granularity.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 3s);
}

TEST(Dialer, CancelFromAnotherThreadEndsTheAttemptAtOnce) {
    const SilentListener silent;
    if (!silent.silent()) {
        GTEST_SKIP() << "every connect was answered";
    }
    Dialer dialer;
    auto attempt =
        std::async(std::launch::async, [&] { return dialer.dial("127.0.0.1", silent.port(), 30s); });
    // Still pending after 100 ms shows the attempt really is waiting on the unanswered connect
    // before cancel() is called.
    EXPECT_EQ(attempt.wait_for(100ms), std::future_status::timeout);
    dialer.cancel();
    ASSERT_EQ(attempt.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(attempt.get(), nullptr);

    Dialer calledOff;
    // A cancel made before any dial still counts: the later dial returns nullptr even though the
    // listener would accept.
    calledOff.cancel();
    const Listener listener;
    EXPECT_EQ(calledOff.dial("127.0.0.1", listener.port(), 2s), nullptr);
}

}  // namespace
