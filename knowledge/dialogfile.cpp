#include "dialogfile.h"

#include "dialogfilereader.h"
#include "filedescriptor.h"
#include "hugepages.h"
#include "treesnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

std::string reason(int error) {
    return std::system_category().message(error);
}

std::string fullPath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.string();
}

DialogFileError openError(const std::string& path, int error) {
    return DialogFileError("Cannot open file \"" + fullPath(path) + "\". " + reason(error));
}

// The whole content of an open file, read into the string that becomes the tree's text store;
// errno is left set when reading fails.
bool readAll(int fd, std::string& bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    const std::size_t expected = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);
    // Room for what is learned later is reserved, not touched, so the first learned texts do not
    // move the whole store; one byte more than the reported size, so that reaching the end needs
    // no second read into a larger buffer.
    bytes.reserve(expected + expected / 8 + 1);
    hugepages::advise(bytes.data(), bytes.capacity());
    bytes.resize(expected + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) {
            // The file grew, or its size was not known in advance (a pipe, a /proc file).
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            bytes.resize(size);
            return true;
        }
        size += static_cast<std::size_t>(got);
    }
}

// The whole file in one buffer: per node its level as tabs, its text and CR LF. Tree is a
// DialogTree or a TreeSnapshot.
template <typename Tree>
std::string fileBytes(const Tree& tree) {
    const std::size_t n = tree.count();
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += tree.level(i) + tree.text(i).size() + 2;
    }
    std::string out(total, '\0');
    char* p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t level = tree.level(i);
        std::memset(p, '\t', level);
        p += level;
        const std::string_view text = tree.text(i);
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        *p++ = '\r';
        *p++ = '\n';
    }
    return out;
}

}  // namespace

std::string dialogFilePath() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "Dialogs.dlg";
    }
    return (executable.parent_path() / "Dialogs.dlg").string();
}

LoadOutcome loadtree(DialogTree& tree, const std::string& path,
                     const std::function<void(std::string_view)>& sawBytes) {
    tree.clear();
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            tree.appendLast(0, "Root");
            return LoadOutcome::NoFile;
        }
        throw openError(path, error);
    }
    std::string bytes;
    if (!readAll(fd.get(), bytes)) {
        throw openError(path, errno);
    }
    fd.reset();
    if (sawBytes) {
        sawBytes(std::string_view(bytes.data(), bytes.size()));
    }
    // Nothing after a NUL byte is read.
    if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size())) {
        bytes.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()));
        bytes.shrink_to_fit();
    }
    DialogFileReader::adopt(tree, std::move(bytes));
    return LoadOutcome::Loaded;
}

std::string dialogFileBytes(const DialogTree& tree) {
    return fileBytes(tree);
}

std::string dialogFileBytes(const TreeSnapshot& snapshot) {
    return fileBytes(snapshot);
}
