#pragma once

#include <cerrno>
#include <string>
#include <string_view>

// Owns one file descriptor and closes it once. Sockets are held through shared references to
// one of these, one for every thread inside a system call on it, so the descriptor is closed only
// after the last of them has returned and its number cannot be reused under them.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // The descriptor itself, valid for as long as this object holds it; -1 when it holds none.
    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    // Closes now. False when close reports an error, which a writer must not ignore.
    bool reset() noexcept;
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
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

// Appends everything fd has left to bytes, going on after interruptions. False, with errno set,
// when reading fails.
bool readToEnd(int fd, std::string& bytes);

// Writes all of bytes to fd, going on after partial writes and interruptions. False, with errno
// set, when the descriptor fails (a closed pipe, a full disk); a non-blocking descriptor that
// would block fails with EAGAIN.
bool writeAll(int fd, std::string_view bytes);
