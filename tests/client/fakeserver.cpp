/*
 * Implements FakeServer over raw POSIX sockets. The constructor binds a loopback listener to a
 * port the kernel picks and reads that port back. accept() puts in one client socket at a time,
 * with a receive timeout, and the read, write and close methods all act on that socket. m_buffer
 * holds bytes received after the last complete line and is cleared whenever the client is closed,
 * so readLine never mixes data from two connections. Setup failures and failed sends throw
 * std::runtime_error, while timed waits return false or nullopt.
 */
#include "fakeserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// errno is read while the message is built, right after the failing call, so it still belongs to
// that call.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("FakeServer: ") + what + " failed, errno " +
                                 std::to_string(errno));
    }
}

}  // namespace

FakeServer::FakeServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(m_listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for any free port, and getsockname below reads back which one was
    // given.
    address.sin_port = 0;
    check(::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(m_listener, 4) == 0, "listen");
    socklen_t length = sizeof address;
    check(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    m_port = ntohs(address.sin_port);
}

FakeServer::~FakeServer() {
    closeClient();
    stopListening();
}

bool FakeServer::accept() {
    // Closing the previous client first keeps one client at a time and empties the line buffer.
    closeClient();
    pollfd waiting{m_listener, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error, and both become false, so a connection that never
    // comes costs at most WaitMs.
    if (::poll(&waiting, 1, WaitMs) != 1) {
        return false;
    }
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_client < 0) {
        return false;
    }
    // With WaitMs 2000 this is {2, 0}: two seconds and zero microseconds. Later recv calls then
    // fail after that long instead of blocking, and readLine and waitForClose treat that failure
    // like any other.
    const timeval timeout{WaitMs / 1000, (WaitMs % 1000) * 1000};
    ::setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
}

std::optional<std::string> FakeServer::readLine() {
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            // A trailing CR is stripped, so "say:Hi\r\n" yields "say:Hi", while a bare LF line end
            // gives the same result.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        char bytes[4096];
        const ssize_t received = ::recv(m_client, bytes, sizeof bytes, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // 0 is end of stream, and a negative result is an error or the receive timeout. Any
        // partial line stays in m_buffer.
        if (received <= 0) {
            return std::nullopt;
        }
        m_buffer.append(bytes, static_cast<std::size_t>(received));
    }
}

bool FakeServer::waitForClose() {
    // Buffered line data is dropped because only the arrival of end of stream matters here.
    m_buffer.clear();
    for (;;) {
        char bytes[4096];
        const ssize_t received = ::recv(m_client, bytes, sizeof bytes, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received == 0) {
            return true;
        }
        // A negative result here also covers the receive timeout, so a client that never closes
        // yields false.
        if (received < 0) {
            return false;
        }
    }
}

void FakeServer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes writing to a peer that has gone return an error instead of raising
        // SIGPIPE.
        const ssize_t sent = ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 also counts as failure. After a partial send, the loop sends the rest.
        check(sent > 0, "send");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void FakeServer::closeOrderly() {
    ::shutdown(m_client, SHUT_WR);
    // Unread bytes at close would make the stack answer with a reset instead of the end of stream.
    char bytes[4096];
    // MSG_DONTWAIT drains only what has already arrived and returns as soon as nothing is left.
    while (::recv(m_client, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
    closeClient();
}

void FakeServer::reset() {
    // l_onoff 1 with l_linger 0 makes the close below send a reset at once and drop any unsent
    // data.
    const linger abortive{1, 0};
    ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    closeClient();
}

void FakeServer::stopListening() {
    if (m_listener >= 0) {
        ::close(m_listener);
        // -1 marks the listener as closed, so the destructor's call after an explicit
        // stopListening does nothing.
        m_listener = -1;
    }
}

void FakeServer::closeClient() {
    if (m_client >= 0) {
        ::close(m_client);
        m_client = -1;
    }
    m_buffer.clear();
}
