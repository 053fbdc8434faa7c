#pragma once

#include <cerrno>

// Owns one socket descriptor and closes it when destroyed. Connections and the listener hold it
// through shared references, one for every thread inside a system call on it, so the descriptor
// is closed only after the last of them has returned and its number cannot be reused under them.
class SocketFd {
public:
    explicit SocketFd(int fd) noexcept : m_fd(fd) {}
    ~SocketFd();

    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;

    // The descriptor itself, valid for as long as this object lives.
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Repeats a system call that a signal interrupted, so EINTR never reaches the caller as a failure.
template <typename Call>
auto retryOnInterrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}
