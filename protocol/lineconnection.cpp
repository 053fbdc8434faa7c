#include "lineconnection.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "dialer.h"
#include "filedescriptor.h"
#include "lineerrors.h"
#include "peersocket.h"

namespace {

constexpr std::size_t ReceiveSize = 32768;
// The longest TryWriteLine waits for a line already being written to a socket with room.
constexpr auto BusyWriterWait = std::chrono::milliseconds(100);

}  // namespace

LineConnection::LineConnection() = default;

LineConnection::LineConnection(int socketFd) {
    if (socketFd >= 0) {
        m_socket = std::make_shared<FileDescriptor>(socketFd);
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
    Connect(Dialer().dial(host, port, std::nullopt));
}

void LineConnection::Connect(std::shared_ptr<FileDescriptor> connected) {
    if (!connected) {
        throw NoConnection();
    }
    closeOpenSocket();
    m_input.clear();
    m_receivedAny = false;
    m_receiveWaitMs = -1;
    m_telnet.reset();
    m_telnetPeer = false;
    if (WriteDeadline.count() > 0) {
        const std::lock_guard writing(m_writeMutex);
        m_deadlineArmed = false;
    }
    {
        const std::lock_guard lock(m_stateMutex);
        m_socket = std::move(connected);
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
    return readLine(timeoutMs == DefaultTimeout ? ReadTimeout : timeoutMs, false).value_or(std::string());
}

std::optional<std::string> LineConnection::ReadLineWithin(int timeoutMs) {
    return readLine(std::max(timeoutMs, 1), true);
}

std::optional<std::string> LineConnection::readLine(int timeout, bool total) {
    using Clock = std::chrono::steady_clock;
    // The time a wait for input ends; for a limit on each wait it starts again whenever bytes come.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    const int slice = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(WriteDeadline.count(), std::numeric_limits<int>::max()));
    // Receives into the input buffer in place; a telnet peer's commands are taken out there.
    const auto receive = [&](int fd) {
        char* const room = m_input.prepare(ReceiveSize);
        const ssize_t received = retryOnInterrupt([&] { return ::recv(fd, room, ReceiveSize, 0); });
        if (received <= 0) {
            return received;
        }
        if (!m_receivedAny) {
            m_receivedAny = true;
            if (DetectTelnet && static_cast<unsigned char>(room[0]) == TelnetFilter::Iac) {
                m_telnet.emplace();
                // Lines written from now on, on any thread, have their 0xFF bytes doubled. A
                // line written before the peer's first byte went out as it was.
                m_telnetPeer.store(true, std::memory_order_release);
            }
        }
        std::size_t kept = static_cast<std::size_t>(received);
        if (m_telnet) {
            kept = m_telnet->filter(room, kept);
        }
        m_input.commit(kept);
        return received;
    };
    for (;;) {
        const LineSplitter::Result result = m_input.next();
        if (result.status == LineSplitter::Status::Line) {
            return std::string(result.line);
        }
        if (result.status == LineSplitter::Status::TooLong) {
            throw LineTooLong();
        }
        std::shared_ptr<FileDescriptor> socket = socketInUse();
        const int fd = socket->get();
        int wait = -1;
        if (timeout > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return std::nullopt;
            }
            wait = static_cast<int>(left);
        }
        // While the peer talks, the write limit stays set: lifting it after each line and setting
        // it again for the answer would cost two system calls a line, and keepalive never probes a
        // peer whose bytes keep arriving. A slice without input is when the peer may go idle, so
        // the limit is lifted then, once the peer has taken all output, well before keepalive's
        // first probe.
        const bool sliced = slice > 0 && (wait < 0 || wait > slice);
        if (sliced) {
            wait = slice;
        }
        // The receive itself waits, within the socket's receive timeout, so a line costs one
        // system call to read; HangUp's shutdown ends the wait with 0.
        setReceiveWait(fd, wait);
        const ssize_t received = receive(fd);
        if (received > 0) {
            if (!total && timeout > 0) {
                deadline = Clock::now() + std::chrono::milliseconds(timeout);
            }
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (sliced) {
                disarmWhenDrained(fd);
            }
            continue;
        }
        const int posixErrno = received == 0 ? 0 : errno;
        socket.reset();
        failReceive(posixErrno);
    }
}

void LineConnection::setReceiveWait(int fd, int waitMs) {
    if (waitMs == m_receiveWaitMs) {
        return;
    }
    // A zero timeout is none: the receive waits until bytes come or the stream ends.
    timeval limit{};
    if (waitMs > 0) {
        limit.tv_sec = waitMs / 1000;
        limit.tv_usec = static_cast<suseconds_t>(waitMs % 1000) * 1000;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        throw TransportError(socketErrorCode(errno));
    }
    m_receiveWaitMs = waitMs;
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

std::string LineConnection::lineBytes(const std::string& text) const {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    if (m_telnetPeer.load(std::memory_order_acquire)) {
        TelnetFilter::appendEscaped(bytes, text);
    } else {
        bytes.append(text);
    }
    bytes.append("\r\n");
    return bytes;
}

void LineConnection::WriteLine(const std::string& text) {
    const std::string bytes = lineBytes(text);
    const std::lock_guard writing(m_writeMutex);
    const std::shared_ptr<FileDescriptor> socket = socketInUse();
    armWriteDeadline(socket->get());
    sendAll(socket, bytes);
}

bool LineConnection::TryWriteLine(const std::string& text) {
    const std::string bytes = lineBytes(text);

    std::unique_lock writing(m_writeMutex, std::try_to_lock);
    if (!writing.owns_lock()) {
        // Another line is being written. Its writer can be stuck only while the socket takes
        // nothing more; then this line could not be taken at once either. Otherwise that write
        // ends in a moment, and this one waits for it, within a bound.
        if (!isWritable(socketInUse()->get())) {
            return false;
        }
        const auto giveUp = std::chrono::steady_clock::now() + BusyWriterWait;
        while (!writing.try_lock()) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::shared_ptr<FileDescriptor> socket = socketInUse();
    const int fd = socket->get();
    // The queue must be empty, or far enough from the buffer's size (which also pays for the
    // kernel's own bookkeeping) that the whole line fits.
    int queued = 0;
    int capacity = 0;
    socklen_t length = sizeof capacity;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &capacity, &length) != 0) {
        failSend(errno);
    }
    if (queued > 0 &&
        static_cast<std::size_t>(queued) + bytes.size() > static_cast<std::size_t>(capacity) / 2) {
        return false;
    }
    armWriteDeadline(fd);
    const ssize_t taken =
        retryOnInterrupt([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (taken < 0) {
        const int posixErrno = errno;
        if (posixErrno == EAGAIN || posixErrno == EWOULDBLOCK) {
            return false;
        }
        socket.reset();
        failSend(posixErrno);
    }
    if (static_cast<std::size_t>(taken) < bytes.size()) {
        socket.reset();
        if (closeOpenSocket()) {
            reportDisconnected();
        }
        throw ConnectionClosed();
    }
    return true;
}

void LineConnection::sendAll(const std::shared_ptr<FileDescriptor>& socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t taken = retryOnInterrupt(
            [&] { return ::send(socket->get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (taken < 0) {
            failSend(errno);
        }
        sent += static_cast<std::size_t>(taken);
    }
}

// The write limit is the kernel's user timeout, set only while output is queued. Kept set on an
// idle connection it would override keepalive's probe count: the kernel would end a healthy idle
// peer at the first lost probe. So a writer sets it before queuing bytes, and the reading thread,
// which wakes at least every WriteDeadline, lifts it once the peer has sent nothing for that long
// and has acknowledged everything.
// The kernel starts the limit's clock itself when queued output stops moving (its first
// retransmission, or its first probe of a shut window), so a peer that reads again in time keeps
// its connection. Both run under the write mutex, so a lift never undoes a writer's setting.
void LineConnection::armWriteDeadline(int fd) {
    if (WriteDeadline.count() > 0 && !m_deadlineArmed) {
        peersocket::setUserTimeout(fd, WriteDeadline);
        m_deadlineArmed = true;
    }
}

void LineConnection::disarmWhenDrained(int fd) {
    const std::unique_lock writing(m_writeMutex, std::try_to_lock);
    if (!writing.owns_lock() || !m_deadlineArmed) {
        return;
    }
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0) {
        peersocket::setUserTimeout(fd, std::chrono::milliseconds(0));
        m_deadlineArmed = false;
    }
}

void LineConnection::LiftWriteDeadlineIfDrained() {
    std::shared_ptr<FileDescriptor> socket;
    {
        const std::lock_guard lock(m_stateMutex);
        if (m_state != State::Open) {
            return;
        }
        socket = m_socket;
    }
    disarmWhenDrained(socket->get());
}

void LineConnection::failSend(int posixErrno) {
    const int code = socketErrorCode(posixErrno);
    if (code == SocketErrorCode::ConnectionAborted || code == SocketErrorCode::ConnectionReset ||
        code == SocketErrorCode::Shutdown) {
        closeOpenSocket();
    }
    throw TransportError(code);
}

bool LineConnection::IsConnected() const {
    return isOpen();
}

void LineConnection::HangUp() {
    if (closeOpenSocket()) {
        reportDisconnected();
    }
}

std::shared_ptr<FileDescriptor> LineConnection::socketInUse() const {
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
    std::shared_ptr<FileDescriptor> socket;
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

bool LineConnection::isWritable(int fd) {
    pollfd wanted{fd, POLLOUT, 0};
    return retryOnInterrupt([&] { return ::poll(&wanted, 1, 0); }) > 0 && (wanted.revents & POLLOUT) != 0;
}
