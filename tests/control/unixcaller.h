/*
 * Creates a Unix stream socket and connects it to a path on construction, so a test can write raw
 * bytes and then collect everything sent back until the peer closes, within a deadline.
 * connected() reports whether the connect worked; send and readToClose use the same descriptor
 * either way.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

// A raw caller of a Unix stream socket for tests; every read gives up after a timeout.
class UnixCaller {
public:
    explicit UnixCaller(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte of sun_path is left for the terminating NUL of the zeroed address; a longer
        // path is cut off.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~UnixCaller() { ::close(m_fd); }
    UnixCaller(const UnixCaller&) = delete;
    UnixCaller& operator=(const UnixCaller&) = delete;

    bool connected() const { return m_connected; }
    // Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a closed peer into an
    // error return instead of SIGPIPE, and any error or zero ends the send without a report.
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // Everything until the other side closes, or nullopt when it does not within the timeout.
    std::optional<std::string> readToClose(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string bytes;
        for (;;) {
            // The time left is recomputed each pass, so many short reads together stay within the
            // one timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd polled{m_fd, POLLIN, 0};
            if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
                // A poll that times out or fails loops back, where the deadline check then returns
                // nullopt.
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero from recv means the peer closed; an error ends the read the same way, returning
            // what was gathered so far.
            if (got <= 0) {
                return bytes;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};
