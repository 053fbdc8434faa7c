/*
 * Makes one round trip to a local stream socket for the control program: callControl connects,
 * sends the request and reads up to the first line end, sorting each failure into an Outcome with
 * a one-line reason. One deadline, taken at the start, bounds the whole call; the connect is
 * bounded by a send timeout, the rest by waitFor, which polls with whatever time is left.
 */
#include "controlclient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "filedescriptor.h"

namespace {

// The most reply bytes read: far more than any reply, and still a bound.
constexpr std::size_t MaxReply = std::size_t{64} << 20;

ControlCall failed(ControlCall::Outcome outcome, std::string error) {
    ControlCall call;
    call.outcome = outcome;
    call.error = std::move(error);
    return call;
}

}  // namespace

ControlCall callControl(const std::string& path, const std::string& request,
                        std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL that the zeroed address already supplies.
    if (path.size() >= sizeof address.sun_path) {
        return failed(ControlCall::Outcome::NoServer, "The socket path is too long: " + path);
    }
    path.copy(address.sun_path, path.size());

    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return failed(ControlCall::Outcome::NoServer, std::string("socket: ") + std::strerror(errno));
    }
    // A server whose listen queue is full makes connect wait, but no longer than the send timeout.
    const auto total = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // Splits the timeout into seconds and microseconds: 2500 ms is 2500000 µs, so {2, 500000}.
    const timeval limit{static_cast<time_t>(total / 1000000), static_cast<suseconds_t>(total % 1000000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (retryOnInterrupt([&] {
            return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) != 0) {
        const int error = errno;
        // A refusal by the socket file's mode is reported as NotPermitted, apart from a missing
        // server.
        if (error == EACCES || error == EPERM) {
            return failed(ControlCall::Outcome::NotPermitted, "Not permitted to use the control socket " +
                                                                  path + " (" + std::strerror(error) + ").");
        }
        // EAGAIN here is the send timeout running out while the server's listen queue stays full.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return failed(ControlCall::Outcome::NoServer,
                          "The server at " + path + " did not answer in time.");
        }
        return failed(ControlCall::Outcome::NoServer,
                      "No server at " + path + " (" + std::strerror(error) + ").");
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

    // Waits until fd is ready for events or the deadline passes; interrupted polls are retried
    // with the time then left, and less than one whole millisecond left counts as none.
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd polled{fd.get(), events, 0};
            const int ready = ::poll(&polled, 1, static_cast<int>(left));
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    };
    const std::string noAnswer = "The server at " + path + " did not answer in time.";
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(POLLOUT)) {
            return failed(ControlCall::Outcome::NoServer, noAnswer);
        }
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; the send fails with an
        // error instead.
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // A server that answers at once and closes (a refusal) may have done so before the
            // whole request was sent: its reply waits to be read all the same.
            break;
        }
        // A would-block or interrupted send adds nothing and the loop waits again.
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    std::string reply;
    for (;;) {
        const std::size_t end = reply.find('\n');
        if (end != std::string::npos) {
            // Only the first line counts; anything after its line end is dropped.
            reply.resize(end);
            ControlCall call;
            call.outcome = ControlCall::Outcome::Answered;
            call.reply = std::move(reply);
            return call;
        }
        // With MaxReply at 64 MiB, a server that sends more than that without a line end is
        // treated as giving no answer.
        if (reply.size() > MaxReply || !waitFor(POLLIN)) {
            return failed(ControlCall::Outcome::NoServer, noAnswer);
        }
        char buffer[65536];
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // An end of stream before the line end fails the call even when part of a reply has
        // arrived.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return failed(ControlCall::Outcome::NoServer,
                          "The server at " + path + " closed the connection without an answer.");
        }
        if (got > 0) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
}
