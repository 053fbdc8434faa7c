#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

// A plain TCP client for tests, independent of the code under test. Every read gives up after a
// timeout so a fault fails the test instead of hanging it.
class RawClient {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer, so a client that reads nothing
    // makes the server's output back up quickly.
    explicit RawClient(std::uint16_t port, int timeoutMs = 5000, int receiveBuffer = 0)
        : m_timeoutMs(timeoutMs) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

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
    void sendLine(const std::string& text) { send(text + "\r\n"); }

    // The next line without CR LF, or nullopt on timeout or end of stream.
    std::optional<std::string> readLine(int timeoutMs = -1) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(timeoutMs < 0 ? m_timeoutMs : timeoutMs);
        for (;;) {
            const auto lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            if (m_eof || !fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // True when the server closed the stream (after any lines still unread are skipped).
    bool waitForClose(int timeoutMs = -1) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(timeoutMs < 0 ? m_timeoutMs : timeoutMs);
        while (!m_eof) {
            if (!fill(deadline)) {
                return m_eof;
            }
        }
        return true;
    }

    // True when a complete line or the end of the stream arrives within timeoutMs.
    bool hasLine(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_buffer.find('\n') == std::string::npos && !m_eof) {
            if (!fill(deadline)) {
                return false;
            }
        }
        return m_buffer.find('\n') != std::string::npos;
    }

    // Closes with a reset instead of an orderly close.
    void reset() {
        linger option{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        close();
    }

    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (m_fd < 0) {
            return false;
        }
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_eof = true;
            return true;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    int m_timeoutMs;
    bool m_connected = false;
    bool m_eof = false;
    std::string m_buffer;
};

// Waits until the condition holds, checking every few milliseconds; false after the timeout.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
