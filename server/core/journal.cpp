#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "journalformat.h"
#include "temporaryfile.h"

namespace {

// A tail shorter than this is copied under the lock; a longer one first in another round without.
constexpr std::uint64_t ShortTail = 64 * 1024;
constexpr int CopyRounds = 4;

[[noreturn]] void throwError(int error, const char* what) {
    throw std::system_error(error, std::system_category(), what);
}

FileDescriptor duplicate(int fd) {
    FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) {
        throwError(errno, "fcntl");
    }
    return copy;
}

// Copies the bytes from..to of the file at source to the end of target.
void copyRange(int source, std::uint64_t from, std::uint64_t to, TemporaryFile& target) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 1 << 20)));
    while (from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer.size()));
        const ssize_t got =
            retryOnInterrupt([&] { return ::pread(source, buffer.data(), want, static_cast<off_t>(from)); });
        if (got <= 0) {
            throwError(got < 0 ? errno : EIO, "read");
        }
        target.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        from += static_cast<std::uint64_t>(got);
    }
}

}  // namespace

FileDescriptor Journal::create(const std::string& path, std::string_view bytes) {
    TemporaryFile file(path + ".tmp.XXXXXX");
    file.writeAndSync(bytes);
    file.replace(path);
    return duplicate(file.descriptor());
}

Journal::Journal(std::string path, FileDescriptor file, TreeFingerprint tree, std::uint64_t size,
                 std::uint64_t next, JournalSync sync, Log log)
    : m_path(std::move(path)),
      m_sync(sync),
      m_file(std::make_shared<const FileDescriptor>(std::move(file))),
      m_tree(tree),
      m_size(size),
      m_next(next),
      m_syncer(m_file, sync == JournalSync::Second, std::move(log)) {}

void Journal::append(std::string_view tag, std::string_view body) {
    journalformat::appendRecord(m_pending, m_next++, tag, body);
    writePending();
}

bool Journal::writePending() {
    std::size_t done = 0;
    int error = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::pwrite(m_file->get(), m_pending.data() + done, m_pending.size() - done,
                                   static_cast<off_t>(m_size + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    m_size += done;
    m_pending.erase(0, done);
    if (!m_pending.empty()) {
        fail(error);
        return false;
    }
    if (m_sync == JournalSync::Always && ::fdatasync(m_file->get()) != 0) {
        fail(errno);
        return false;
    }
    if (m_failing) {
        m_failing = false;
        m_syncer.report(": Journal works again");
    }
    m_syncer.changed();
    return true;
}

void Journal::fail(int error) {
    if (!m_failing) {
        m_failing = true;
        m_syncer.report(": Journal failed: " + std::system_category().message(error));
    }
}

void Journal::restart(ServerLock& lock, TreeFingerprint tree, std::uint64_t sequence, std::uint64_t offset) {
    TemporaryFile next(m_path + ".tmp.XXXXXX");
    next.write(journalformat::encodeHeader({tree, sequence}));
    const int source = m_file->get();
    // Most records are copied in rounds without the lock, each taking what was written meanwhile,
    // until what is left is short.
    std::uint64_t copied = offset;
    for (int round = 0; round < CopyRounds; ++round) {
        std::uint64_t written = 0;
        {
            std::lock_guard guard(lock);
            written = m_size;
        }
        if (written < copied + ShortTail) {
            break;
        }
        copyRange(source, copied, written, next);
        copied = written;
    }
    if (m_sync != JournalSync::Off) {
        next.sync();
    }
    // The old file is closed after the lock is let go: its last close frees its blocks, which
    // can wait for the file system's own journal for tens of milliseconds after a large save.
    std::shared_ptr<const FileDescriptor> retired;
    {
        std::lock_guard guard(lock);
        if (copied < m_size) {
            copyRange(source, copied, m_size, next);
        }
        // Records still waiting after a failed write go to the new file, or stay waiting.
        const std::uint64_t waitingFrom = copied > m_size ? copied - m_size : 0;
        next.write(std::string_view(m_pending).substr(static_cast<std::size_t>(waitingFrom)));
        if (m_sync == JournalSync::Always) {
            next.sync();
        }
        auto file = std::make_shared<const FileDescriptor>(duplicate(next.descriptor()));
        const off_t size = ::lseek(file->get(), 0, SEEK_END);
        if (size < 0) {
            throwError(errno, "lseek");
        }
        next.replace(m_path, TemporaryFile::FolderSync::Later);
        retired = std::exchange(m_file, file);
        m_syncer.setFile(std::move(file));
        m_size = static_cast<std::uint64_t>(size);
        m_pending.clear();
        m_tree = tree;
        if (m_failing) {
            m_failing = false;
            m_syncer.report(": Journal works again");
        }
    }
    syncFolderOf(m_path);
    m_syncer.changed();
}
