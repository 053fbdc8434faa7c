/*
 * Implements RawSocket over plain blocking socket calls. The constructor adds the receive timeout,
 * and send and receive loop until every byte moves or the stream stops. Problems become gtest
 * failures rather than exceptions. The descriptor moves with the move constructor and is released
 * in close, which reset runs after setting a zero linger.
 */
#include "rawsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

RawSocket RawSocket::connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect records a failure but still returns the socket, so the test carries on and
    // its later calls fail too.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
    return RawSocket(fd);
}

RawSocket::RawSocket(int fd) : m_fd(fd) {
    const timeval timeout{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RawSocket::~RawSocket() {
    close();
}

RawSocket::RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

void RawSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // and killing the test process.
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string RawSocket::receive(std::size_t count) {
    std::string got(count, '\0');
    std::size_t have = 0;
    while (have < count) {
        const ssize_t received = ::recv(m_fd, got.data() + have, count - have, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        have += static_cast<std::size_t>(received);
    }
    // Shrinks the string to what arrived, so a timeout, an error or end of stream gives a shorter
    // result.
    got.resize(have);
    return got;
}

bool RawSocket::atEnd() {
    char byte = 0;
    for (;;) {
        const ssize_t received = ::recv(m_fd, &byte, 1, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // Only a zero-byte read counts as the end. A received byte or a timeout error both give
        // false.
        return received == 0;
    }
}

void RawSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // -1 marks the descriptor closed, so a second close, a moved-from object or the destructor
        // after close does nothing.
        m_fd = -1;
    }
}

void RawSocket::reset() {
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}
