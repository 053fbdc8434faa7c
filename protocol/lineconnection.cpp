#include "lineconnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "lineerrors.h"
#include "socketfd.h"

namespace {

constexpr std::size_t ReceiveSize = 32768;

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The IPv4 addresses to try for a host: "LOCALHOST" in any case, a dotted address, or a name.
std::vector<in_addr> resolveHost(const std::string& host) {
    in_addr address{};
    if (equalsIgnoringAsciiCase(host, "LOCALHOST")) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return {address};
    }
    // A NUL would cut the name short and look up a different host.
    if (host.find('\0') != std::string::npos) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return {address};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<in_addr> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        }
    }
    if (addresses.empty()) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    return addresses;
}

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Connects a new socket to one address; the errno of the failure otherwise.
std::shared_ptr<SocketFd> connectTo(const in_addr& address, int port, int& posixErrno) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        posixErrno = errno;
        return nullptr;
    }
    auto socket = std::make_shared<SocketFd>(fd);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINTR) {
            posixErrno = errno;
            return nullptr;
        }
        // An interrupted connect goes on in the background; calling connect again would fail
        // with EALREADY, so wait for it to finish and read its outcome instead.
        pollfd wanted{fd, POLLOUT, 0};
        if (retryOnInterrupt([&] { return ::poll(&wanted, 1, -1); }) < 0) {
            posixErrno = errno;
            return nullptr;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            posixErrno = error;
            return nullptr;
        }
    }
    setNoDelay(fd);
    return socket;
}

}  // namespace

LineConnection::LineConnection() = default;

LineConnection::LineConnection(int socketFd) {
    if (socketFd >= 0) {
        m_socket = std::make_shared<SocketFd>(socketFd);
        m_state = State::Open;
    }
}

LineConnection::~LineConnection() {
    closeOpenSocket();
}

void LineConnection::Connect(const std::string& host, int port) {
    // A socket still open from before is dropped silently rather than leaked.
    closeOpenSocket();
    m_input.clear();
    if (port < 0 || port > 65535) {
        throw TransportError(socketErrorCode(EINVAL));
    }
    std::shared_ptr<SocketFd> socket;
    int posixErrno = 0;
    for (const in_addr& address : resolveHost(host)) {
        socket = connectTo(address, port, posixErrno);
        if (socket) {
            break;
        }
    }
    if (!socket) {
        throw TransportError(socketErrorCode(posixErrno));
    }
    {
        const std::lock_guard lock(m_stateMutex);
        m_socket = std::move(socket);
        m_state = State::Open;
    }
    if (OnConnected) {
        try {
            OnConnected();
        } catch (...) {
            closeOpenSocket();
            throw;
        }
    }
}

std::string LineConnection::ReadLine(int timeoutMs) {
    const int timeout = timeoutMs == DefaultTimeout ? ReadTimeout : timeoutMs;
    for (;;) {
        const LineSplitter::Result result = m_input.next();
        if (result.status == LineSplitter::Status::Line) {
            return std::string(result.line);
        }
        if (result.status == LineSplitter::Status::TooLong) {
            throw LineTooLong();
        }
        std::shared_ptr<SocketFd> socket = socketInUse();
        const int fd = socket->get();
        ssize_t received = 0;
        if (timeout > 0) {
            if (!waitReadable(fd, timeout)) {
                return {};
            }
            received = retryOnInterrupt(
                [&] { return ::recv(fd, m_input.prepare(ReceiveSize), ReceiveSize, MSG_DONTWAIT); });
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
        } else {
            // Without a limit the receive itself waits; HangUp's shutdown ends it with 0.
            received =
                retryOnInterrupt([&] { return ::recv(fd, m_input.prepare(ReceiveSize), ReceiveSize, 0); });
        }
        if (received > 0) {
            m_input.commit(static_cast<std::size_t>(received));
            continue;
        }
        const int posixErrno = received == 0 ? 0 : errno;
        socket.reset();
        failReceive(posixErrno);
    }
}

void LineConnection::failReceive(int posixErrno) {
    if (posixErrno == 0) {
        // The end of the stream; when HangUp got here first it has closed and reported already.
        if (closeOpenSocket()) {
            reportDisconnected();
        }
        throw ConnectionClosed();
    }
    if (!isOpen()) {
        // HangUp from another thread closed the socket under this read.
        throw ConnectionClosed();
    }
    const int code = socketErrorCode(posixErrno);
    if (code == SocketErrorCode::ConnectionAborted || code == SocketErrorCode::Shutdown) {
        closeOpenSocket();
        if (m_input.empty()) {
            throw TransportError(code);
        }
        throw ConnectionClosed();
    }
    throw TransportError(code);
}

void LineConnection::WriteLine(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes.append(text).append("\r\n");

    const std::lock_guard writing(m_writeMutex);
    std::shared_ptr<SocketFd> socket = socketInUse();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t taken = retryOnInterrupt(
            [&] { return ::send(socket->get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (taken < 0) {
            const int code = socketErrorCode(errno);
            socket.reset();
            if (code == SocketErrorCode::ConnectionAborted || code == SocketErrorCode::ConnectionReset ||
                code == SocketErrorCode::Shutdown) {
                closeOpenSocket();
            }
            throw TransportError(code);
        }
        sent += static_cast<std::size_t>(taken);
    }
}

bool LineConnection::IsConnected() const {
    return isOpen();
}

void LineConnection::HangUp() {
    if (closeOpenSocket()) {
        reportDisconnected();
    }
}

std::shared_ptr<SocketFd> LineConnection::socketInUse() const {
    const std::lock_guard lock(m_stateMutex);
    switch (m_state) {
        case State::NoSocket:
            throw NoConnection();
        case State::Closed:
            throw ConnectionClosed();
        case State::Open:
            break;
    }
    return m_socket;
}

bool LineConnection::closeOpenSocket() {
    std::shared_ptr<SocketFd> socket;
    {
        const std::lock_guard lock(m_stateMutex);
        if (m_state != State::Open) {
            return false;
        }
        m_state = State::Closed;
        socket = std::move(m_socket);
        // Sends what was written followed by the end of the stream, and wakes a reader or writer
        // blocked on the socket in another thread.
        ::shutdown(socket->get(), SHUT_RDWR);
    }
    // The descriptor closes here unless another thread is still inside a call on it; then the
    // last of them closes it.
    return true;
}

bool LineConnection::isOpen() const {
    const std::lock_guard lock(m_stateMutex);
    return m_state == State::Open;
}

void LineConnection::reportDisconnected() const {
    if (OnDisconnected) {
        OnDisconnected();
    }
}

bool LineConnection::waitReadable(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd wanted{fd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = ::poll(&wanted, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw TransportError(socketErrorCode(errno));
        }
    }
}
