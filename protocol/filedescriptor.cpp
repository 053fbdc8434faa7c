/*
 * Closes an owned descriptor once, and moves whole byte streams through a descriptor: reading
 * until the stream ends or writing until every byte is taken. Calls interrupted by a signal are
 * repeated through retryOnInterrupt.
 */
#include "filedescriptor.h"

#include <unistd.h>

bool FileDescriptor::reset() noexcept {
    if (m_fd < 0) {
        return true;
    }
    // close() is not retried on EINTR: on Linux the descriptor is gone whatever it reports.
    const int result = ::close(m_fd);
    // The descriptor is forgotten even when close fails, so the destructor never closes it a
    // second time.
    m_fd = -1;
    return result == 0;
}

bool readToEnd(int fd, std::string& bytes) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = retryOnInterrupt([&] { return ::read(fd, chunk, sizeof chunk); });
        if (got < 0) {
            return false;
        }
        // A read of 0 bytes is the end of the stream. Bytes appended by earlier rounds stay in the
        // string, also when a later read fails.
        if (got == 0) {
            return true;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) {
            return false;
        }
        // A write that takes nothing would loop forever, so it is turned into a failure with EIO.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
