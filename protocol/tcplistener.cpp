/*
 * Owns one listening IPv4 socket and hands out accepted connections. open builds, binds and checks
 * a new socket, and publishes it under the mutex only after every step succeeded. accept and close
 * each take their own shared reference to it, so close can run on another thread while accept
 * blocks: shutdown wakes accept, and the descriptor stays open until accept4 has returned.
 */
#include "tcplistener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lineerrors.h"
#include "filedescriptor.h"

namespace {

// Failures that concern one pending connection or a passing shortage, not the listener itself.
bool isTransientAcceptError(int posixErrno) {
    switch (posixErrno) {
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// Shortages that a retry at once would only spin on: out of descriptors or memory.
bool isResourceShortage(int posixErrno) {
    return posixErrno == EMFILE || posixErrno == ENFILE || posixErrno == ENOBUFS || posixErrno == ENOMEM;
}

[[noreturn]] void failWith(int posixErrno) {
    throw TransportError(socketErrorCode(posixErrno));
}

}  // namespace

TcpListener::~TcpListener() {
    close();
}

void TcpListener::open(std::uint16_t port, int backlog) {
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failWith(errno);
    }
    // Wrapped at once, so a throw from any later step closes the new descriptor as it unwinds and
    // leaves the listener closed.
    auto socket = std::make_shared<FileDescriptor>(fd);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        failWith(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failWith(errno);
    }
    if (::listen(fd, backlog) != 0) {
        failWith(errno);
    }
    // Read back so that asking for port 0 reports the port the kernel chose.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        failWith(errno);
    }
    const std::lock_guard lock(m_mutex);
    m_socket = std::move(socket);
    m_port = ntohs(bound.sin_port);
}

std::uint16_t TcpListener::port() const {
    const std::lock_guard lock(m_mutex);
    return m_port;
}

int TcpListener::accept() {
    for (;;) {
        std::shared_ptr<FileDescriptor> socket;
        {
            const std::lock_guard lock(m_mutex);
            // A copy taken under the lock keeps the descriptor open for the whole accept4, even if
            // close runs meanwhile.
            socket = m_socket;
        }
        if (!socket) {
            return -1;
        }
        const int fd =
            retryOnInterrupt([&] { return ::accept4(socket->get(), nullptr, nullptr, SOCK_CLOEXEC); });
        // Saved before isOpen, which locks the mutex and may change errno.
        const int posixErrno = errno;
        // Checked after accept4 returns, so a wake-up caused by close's shutdown ends in -1 rather
        // than an error.
        const bool stillOpen = isOpen();
        if (fd >= 0) {
            if (!stillOpen) {
                // Arrived as close() ran: the caller was told accept() ends with close().
                ::close(fd);
                return -1;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        if (!stillOpen) {
            return -1;
        }
        if (isResourceShortage(posixErrno)) {
            // The reference is dropped for the 50 ms sleep, so a close during the wait can release
            // the descriptor; the next pass then finds no socket and returns -1.
            socket.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else if (!isTransientAcceptError(posixErrno)) {
            failWith(posixErrno);
        }
    }
}

void TcpListener::close() {
    std::shared_ptr<FileDescriptor> socket;
    {
        const std::lock_guard lock(m_mutex);
        // Moving it out makes a second close find null and return at once.
        socket = std::move(m_socket);
        if (!socket) {
            return;
        }
        // Wakes a thread blocked in accept(); the descriptor itself closes with the last user.
        ::shutdown(socket->get(), SHUT_RDWR);
    }
}

bool TcpListener::isOpen() const {
    const std::lock_guard lock(m_mutex);
    return m_socket != nullptr;
}
