#pragma once

#include <string>
#include <string_view>

#include "filedescriptor.h"

// A private file (0600) that is written completely before it gets its name, so no reader ever
// sees it half written and no name is opened for writing where a planted symbolic link could
// redirect the bytes.
//
// Where the file system allows it the file has no name at all until it is given one (O_TMPFILE),
// so a crash leaves nothing behind. Elsewhere it is made under a fresh name from a pattern
// (mkostemp: created exclusively, never through a link) and removed again unless it was given
// its final name. Failures throw std::system_error with the system's error code.
class TemporaryFile {
public:
    enum class Naming {
        // Unnamed where the file system can, else named from the pattern.
        UnnamedWherePossible,
        // Always named from the pattern, as on a file system without unnamed files.
        Named,
    };

    // Makes the file in the folder of pattern, a path whose name ends in "XXXXXX"; the X's become
    // random letters wherever the file needs a name of its own.
    explicit TemporaryFile(std::string pattern, Naming naming = Naming::UnnamedWherePossible);
    // Removes the file unless it was given its final name.
    ~TemporaryFile();

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Whether replace() waits until the new name is durable, or leaves that to the caller (who
    // may not wait now, e.g. while holding a lock) through syncFolderOf.
    enum class FolderSync { Now, Later };

    // Appends bytes, then makes them durable.
    void writeAndSync(std::string_view bytes);
    // Appends bytes without waiting for the disk.
    void write(std::string_view bytes);
    // Makes what was written so far durable.
    void sync();
    // Gives the file the name target, atomically replacing whatever has it; a symbolic link there
    // is replaced, never followed.
    void replace(const std::string& target, FolderSync folderSync = FolderSync::Now);
    // The open file (for reading and writing), for a caller that keeps it open under a duplicate.
    int descriptor() const { return m_fd.get(); }
    // Gives the file the name target only if nothing has that name yet; false when something does
    // (a file, a folder or a link, which is left as it is).
    bool create(const std::string& target);
    // Whether the file has no name (O_TMPFILE) until it is given one.
    bool unnamed() const { return m_name.empty() && !m_placed; }

private:
    // Links the unnamed file at name; false when something already has that name.
    bool linkAt(const std::string& name);
    // A free name from the pattern, with the file linked at it.
    std::string linkAtFreshName();

    std::string m_pattern;
    std::string m_directory;
    // The named file's current name; empty for an unnamed file or once it has its final name.
    std::string m_name;
    bool m_placed = false;
    FileDescriptor m_fd;
};

// Makes the names in the folder of path durable (best effort).
void syncFolderOf(const std::string& path);

// Links the file open at fd under name through its entry in /proc, never replacing anything:
// false when something already has that name. Throws std::system_error for any other failure
// (EPERM and the like where the file system has no hard links, or /proc is missing).
bool linkDescriptor(int fd, const std::string& name);
