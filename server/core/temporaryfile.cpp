/*
 * Makes a file in the directory of its pattern: unnamed through O_TMPFILE where the file system
 * allows, otherwise under a mkostemp name. Once the file is written, replace() renames it over a
 * target and create() hard-links it to a name that must not exist yet. An unnamed file is first
 * given a name through /proc/self/fd or AT_EMPTY_PATH. Placing the file syncs its directory, and
 * the destructor unlinks whatever temporary name is left.
 */
#include "temporaryfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

constexpr std::string_view Placeholder = "XXXXXX";
constexpr int NameAttempts = 100;

[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::system_category(), what);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The pattern with its placeholder replaced by random letters and digits.
std::string freshName(const std::string& pattern) {
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[Placeholder.size()];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted; an EINTR adds nothing and the
    // loop asks again.
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno != EINTR) {
            fail(errno, "getrandom");
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string name = pattern;
    const std::size_t at = name.size() - Placeholder.size();
    for (std::size_t i = 0; i < Placeholder.size(); ++i) {
        name[at + i] = Letters[random[i] % (sizeof Letters - 1)];
    }
    return name;
}

}  // namespace

TemporaryFile::TemporaryFile(std::string pattern, Naming naming)
    : m_pattern(std::move(pattern)), m_directory(directoryOf(m_pattern)) {
    if (!m_pattern.ends_with(Placeholder)) {
        fail(EINVAL, "temporary file pattern");
    }
    if (naming == Naming::UnnamedWherePossible) {
        // With O_TMPFILE, open is given the directory and makes a file there that has no name.
        const int fd = ::open(m_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        const int error = errno;
        // A file system (or kernel) without unnamed files says so with one of these.
        if (fd < 0 && error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
            fail(error, "open");
        }
        // On those three errors fd is negative and m_fd holds no file, so the named fallback below
        // runs.
        m_fd = FileDescriptor(fd);
    }
    if (!m_fd.valid()) {
        std::string name = m_pattern;
        // mkostemp fills in the X's of its argument in place, so it works on a copy. Keeping the
        // name lets the destructor and replace() find the file.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            fail(errno, "mkostemp");
        }
        m_fd = FileDescriptor(fd);
        m_name = std::move(name);
    }
    // Chosen, not left to the umask.
    if (::fchmod(m_fd.get(), 0600) != 0) {
        fail(errno, "fchmod");
    }
}

TemporaryFile::~TemporaryFile() {
    m_fd.reset();
    if (!m_name.empty()) {
        ::unlink(m_name.c_str());
    }
}

void TemporaryFile::writeAndSync(std::string_view bytes) {
    write(bytes);
    sync();
}

void TemporaryFile::write(std::string_view bytes) {
    if (!writeAll(m_fd.get(), bytes)) {
        fail(errno, "write");
    }
}

void TemporaryFile::sync() {
    if (::fsync(m_fd.get()) != 0) {
        fail(errno, "write");
    }
}

// Returns false only when name already exists. Any other failure throws, carrying the /proc
// attempt's error if the fallback fails too.
bool TemporaryFile::linkAt(const std::string& name) {
    // The descriptor's own entry in /proc links the unnamed file; where /proc is missing, the
    // empty path does (that one needs a privilege).
    try {
        return linkDescriptor(m_fd.get(), name);
    } catch (const std::system_error& failure) {
        if (::linkat(m_fd.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        fail(failure.code().value(), "linkat");
    }
}

std::string TemporaryFile::linkAtFreshName() {
    // A name already taken is tried again with new random characters, up to NameAttempts times.
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::string name = freshName(m_pattern);
        if (linkAt(name)) {
            return name;
        }
    }
    fail(EEXIST, "linkat");
}

void TemporaryFile::replace(const std::string& target, FolderSync folderSync) {
    if (m_name.empty()) {
        // rename() is the only atomic replacement, and it needs a name to move.
        m_name = linkAtFreshName();
    }
    // Clearing m_name after the rename keeps the destructor from unlinking the target.
    if (::rename(m_name.c_str(), target.c_str()) != 0) {
        fail(errno, "rename");
    }
    m_name.clear();
    m_placed = true;
    if (folderSync == FolderSync::Now) {
        syncFolderOf(target);
    }
}

bool TemporaryFile::create(const std::string& target) {
    if (m_name.empty()) {
        // An existing target gives false and leaves this file as it was, so the destructor still
        // removes it.
        if (!linkAt(target)) {
            return false;
        }
    } else {
        // A hard link never replaces and never follows a link at its new name.
        if (::link(m_name.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) {
                return false;
            }
            fail(errno, "link");
        }
        ::unlink(m_name.c_str());
        m_name.clear();
    }
    m_placed = true;
    syncFolderOf(target);
    return true;
}

void syncFolderOf(const std::string& path) {
    // Syncing the directory makes the new entry itself durable; a directory that cannot be opened
    // is skipped.
    const FileDescriptor fd(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        // Best effort: the name is already in place.
        (void)::fsync(fd.get());
    }
}

bool linkDescriptor(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link to the open file, and AT_SYMLINK_FOLLOW makes linkat link
    // the file it points to rather than the link itself.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    throw std::system_error(errno, std::system_category(), "linkat");
}
