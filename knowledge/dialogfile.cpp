#include "dialogfile.h"

#include "dialogfilereader.h"
#include "filedescriptor.h"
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

// The whole content of an open file; errno is left set when reading fails.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

bool readAll(int fd, FileBytes& bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    // One byte more than the reported size, so that reaching the end needs no second buffer.
    std::size_t capacity = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1;
    bytes.data = std::make_unique_for_overwrite<char[]>(capacity);
    bytes.size = 0;
    for (;;) {
        if (bytes.size == capacity) {
            // The file grew, or its size was not known in advance (a pipe, a /proc file).
            const std::size_t larger = capacity * 2;
            auto grown = std::make_unique_for_overwrite<char[]>(larger);
            std::memcpy(grown.get(), bytes.data.get(), bytes.size);
            bytes.data = std::move(grown);
            capacity = larger;
        }
        const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.size += static_cast<std::size_t>(got);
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
    FileBytes bytes;
    if (!readAll(fd.get(), bytes)) {
        throw openError(path, errno);
    }
    fd.reset();
    std::string_view content(bytes.data.get(), bytes.size);
    if (sawBytes) {
        sawBytes(content);
    }
    // Nothing after a NUL byte is read.
    if (const void* nul = std::memchr(content.data(), '\0', content.size())) {
        content = content.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - content.data()));
    }
    DialogFileReader::read(tree, content);
    return LoadOutcome::Loaded;
}

std::string dialogFileBytes(const DialogTree& tree) {
    return fileBytes(tree);
}

std::string dialogFileBytes(const TreeSnapshot& snapshot) {
    return fileBytes(snapshot);
}
