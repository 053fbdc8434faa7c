/*
 * Opens a blocking IPv4 TCP connection to a host and port. First it resolves the host: "localhost"
 * and dotted addresses skip the lookup. It then tries each address in turn with a non-blocking
 * connect. Each wait polls the socket and an eventfd together, bounded by an optional deadline.
 * cancel() writes to that eventfd from any thread, and dial() returns nullptr when it sees the
 * write. Nothing here reads the eventfd, so once cancel() has written, every later dial on this
 * Dialer also returns nullptr. Other failures throw a TransportError.
 */
#include "dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "asciicase.h"
#include "lineerrors.h"

namespace {

using Clock = std::chrono::steady_clock;

// getaddrinfo cannot be called off, so a limited lookup gives this thread's resolver one try of
// two seconds per name server instead of the system's several tries of five.
void shortenLookups() {
    // The resolver options are changed only when res_init succeeded. Otherwise the lookup runs
    // with the system's settings.
    if (res_init() == 0) {
        _res.retrans = 2;
        _res.retry = 1;
        _res.options |= RES_NORELOAD;
    }
}

// The IPv4 addresses to try for a host.
std::vector<in_addr> resolveHost(const std::string& host, bool limited) {
    in_addr address{};
    // Any case of "localhost" maps to the loopback address without a lookup.
    if (asciicase::equal(host, "LOCALHOST")) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return {address};
    }
    // A NUL would cut the name short and look up a different host.
    if (host.find('\0') != std::string::npos) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    // A dotted IPv4 literal is used as it is, with no lookup.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return {address};
    }
    // The lookup is shortened only when dial() was given a time limit.
    if (limited) {
        shortenLookups();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    // The address list is freed on every way out of the function, the throw below included.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<in_addr> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Only IPv4 entries are kept, since the sockets are AF_INET.
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        }
    }
    if (addresses.empty()) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    return addresses;
}

int millisecondsLeft(std::optional<Clock::time_point> deadline) {
    // A value of -1 makes poll wait with no timeout.
    if (!deadline) {
        return -1;
    }
    // Rounding up keeps a sliver of time from becoming a zero timeout: 1.2 ms left waits 2 ms.
    // Once the deadline has passed, the clamp gives 0, so poll returns at once and the result is
    // TimedOut. The upper bound keeps the value within an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

enum class Outcome { Connected, Failed, TimedOut, Cancelled };

// Connects socket to one address, waiting on the socket and the wake descriptor together.
Outcome connectTo(const FileDescriptor& socket, const in_addr& address, int port, int wakeFd,
                  std::optional<Clock::time_point> deadline, int& posixErrno) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = address;
    // A connect can finish at once, for example to the loopback address.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        return Outcome::Connected;
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) {
        posixErrno = errno;
        return Outcome::Failed;
    }
    std::array<pollfd, 2> wanted{pollfd{socket.get(), POLLOUT, 0}, pollfd{wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(wanted.data(), wanted.size(), millisecondsLeft(deadline));
        // After a signal, poll is called again with the time recomputed, so the deadline still
        // holds.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            posixErrno = errno;
            return Outcome::Failed;
        }
        // The wake descriptor is checked first, so a cancel wins even when the connect finished in
        // the same poll.
        if (wanted[1].revents != 0) {
            return Outcome::Cancelled;
        }
        if (ready == 0) {
            return Outcome::TimedOut;
        }
        break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the result of the background connect. Zero means it succeeded.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        posixErrno = error;
        return Outcome::Failed;
    }
    return Outcome::Connected;
}

}  // namespace

Dialer::Dialer() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Dialer::~Dialer() = default;

void Dialer::cancel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
}

bool Dialer::cancelled() const {
    pollfd wanted{m_wake.get(), POLLIN, 0};
    return ::poll(&wanted, 1, 0) > 0;
}

std::shared_ptr<FileDescriptor> Dialer::dial(const std::string& host, int port,
                                             std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) {
        deadline = Clock::now() + *limit;
    }
    if (m_wake.get() < 0) {
        throw TransportError(socketErrorCode(errno));
    }
    // Ports outside 0..65535 would be truncated by the 16-bit conversion in connectTo.
    if (port < 0 || port > 65535) {
        throw TransportError(socketErrorCode(EINVAL));
    }
    const std::vector<in_addr> addresses = resolveHost(host, limit.has_value());
    // The lookup cannot be interrupted, so a cancel made during it is only noticed here.
    if (cancelled()) {
        return nullptr;
    }
    // A lookup that used up the whole limit ends the dial before any connect is tried.
    if (deadline && Clock::now() >= *deadline) {
        throw TransportError(SocketErrorCode::TimedOut);
    }
    int posixErrno = 0;
    // On a failure the next address is tried, and posixErrno keeps the latest error. A timeout or
    // a cancel ends the whole dial, and no remaining address is tried.
    for (const in_addr& address : addresses) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            posixErrno = errno;
            continue;
        }
        auto socket = std::make_shared<FileDescriptor>(fd);
        switch (connectTo(*socket, address, port, m_wake.get(), deadline, posixErrno)) {
            case Outcome::Connected: {
                // Readers and writers of a connection expect a blocking socket.
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return socket;
            }
            case Outcome::Cancelled:
                return nullptr;
            case Outcome::TimedOut:
                throw TransportError(SocketErrorCode::TimedOut);
            case Outcome::Failed:
                break;
        }
    }
    // Every address failed, and the error reported is that of the last one tried.
    throw TransportError(socketErrorCode(posixErrno));
}
