#include "journalrecovery.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "journalformat.h"
#include "storepaths.h"
#include "temporaryfile.h"
#include "treechangerecord.h"

namespace {

// The whole file at path, read without following a link; nullopt when there is none to read.
std::optional<std::string> readPrivateFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    std::string bytes;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !readToEnd(fd.get(), bytes)) {
        return std::nullopt;
    }
    return bytes;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves the file (or link) at path to the first free name of path + suffix, path + suffix + "2",
// ..., never replacing anything, and gives that name.
std::string setAside(const std::string& path, const std::string& suffix) {
    for (unsigned number = 1;; ++number) {
        const std::string name = path + suffix + (number == 1 ? std::string() : std::to_string(number));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            return name;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            throw std::system_error(errno, std::system_category(), "rename");
        }
        // A file system without the no-replace rename: a hard link never replaces either.
        if (::link(path.c_str(), name.c_str()) == 0) {
            ::unlink(path.c_str());
            return name;
        }
        if (errno != EEXIST) {
            throw std::system_error(errno, std::system_category(), "link");
        }
    }
}

std::string asideLine(const char* what, const std::string& name) {
    return std::string(": ") + what + ": set aside as " + name + "; it does not belong to this tree file";
}

}  // namespace

JournalRecovery::JournalRecovery(std::string path)
    : m_path(std::move(path)), m_journalPath(storepaths::journalOf(m_path)) {
    FileDescriptor fd(::open(m_journalPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        m_found = errno == ENOENT ? Found::Missing : Found::Unusable;
    } else {
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && readToEnd(fd.get(), m_journal)) {
            m_found = Found::Read;
            // Best effort for a file made by someone else: private however it was made.
            (void)::fchmod(fd.get(), 0600);
            m_journalFile = std::move(fd);
        } else {
            m_found = Found::Unusable;
        }
    }
    if (const auto bytes = readPrivateFile(storepaths::sidecarOf(m_path))) {
        m_sidecar = SidecarState::decode(*bytes);
    }
    m_newSidecarFound = exists(storepaths::newSidecarOf(m_path));
    if (const auto bytes = readPrivateFile(storepaths::newSidecarOf(m_path))) {
        m_newSidecar = SidecarState::decode(*bytes);
    }
}

const SidecarState* JournalRecovery::sidecarFor(TreeFingerprint file) const {
    if (m_sidecar && m_sidecar->tree == file) {
        return &*m_sidecar;
    }
    // A save that died after renaming its tree file and before its sidecar.
    if (m_newSidecar && m_newSidecar->tree == file) {
        return &*m_newSidecar;
    }
    return nullptr;
}

JournalRecovery::Outcome JournalRecovery::recover(DialogTree& tree, const std::vector<SidecarPart*>& parts,
                                                  TreeFingerprint file, JournalSync sync,
                                                  const Journal::Log& log) {
    Outcome outcome;
    const SidecarState* const sidecar = sidecarFor(file);
    for (SidecarPart* part : parts) {
        const std::string* bytes = sidecar ? sidecar->part(part->partName()) : nullptr;
        part->restore(bytes ? std::string_view(*bytes) : std::string_view(), tree);
    }

    const std::string_view bytes = m_journal;
    const std::optional<journalformat::Header> header =
        m_found == Found::Read ? journalformat::decodeHeader(bytes) : std::nullopt;
    // A journal belongs to the tree file it names, or to the one a save wrote while it named the
    // one before (the save died before it emptied the journal).
    const bool belongs =
        header && (header->tree == file || (sidecar && header->tree == sidecar->journalTree));
    // The first record to replay: the tree file holds those before it.
    std::uint64_t from = sidecar ? sidecar->sequence : 1;
    if (belongs) {
        from = sidecar ? std::max(sidecar->sequence, header->base) : header->base;
    }
    std::uint64_t next = from;
    std::size_t intact = journalformat::HeaderSize;
    std::size_t kept = 0;  // where the first record to keep starts
    if (belongs) {
        std::size_t replayed = 0;
        std::uint64_t sequence = header->base;
        while (const auto record = journalformat::recordAt(bytes, intact, sequence)) {
            if (sequence >= from) {
                try {
                    if (record->tag.empty()) {
                        const auto change = treechangerecord::decode(record->body);
                        if (!change) {
                            break;
                        }
                        tree.apply(*change);
                        ++replayed;
                    } else {
                        const auto part = std::find_if(parts.begin(), parts.end(), [&](const SidecarPart* p) {
                            return p->partName() == record->tag;
                        });
                        // The record of a part this program does not have is kept until the next save.
                        if (part != parts.end()) {
                            (*part)->replay(record->body, tree);
                            ++replayed;
                        }
                    }
                } catch (const std::exception&) {
                    // A change that does not fit: what follows it cannot be made either.
                    break;
                }
                if (kept == 0) {
                    kept = intact;
                }
            }
            intact += record->size;
            ++sequence;
        }
        next = std::max(sequence, from);
        const std::size_t damaged = bytes.size() - intact;
        if (replayed > 0 || damaged > 0) {
            std::string line = ": Journal: " + std::to_string(replayed) + " changes replayed";
            if (damaged > 0) {
                line += "; " + std::to_string(damaged) + " damaged bytes at the end were ignored";
            }
            outcome.logLines.push_back(std::move(line));
        }
    }
    outcome.checkpointSequence = from;

    try {
        FileDescriptor journalFile;
        std::uint64_t size = 0;
        if (belongs && header->tree == file && header->base == from) {
            // The journal goes on as it is, without its damaged tail.
            if (intact < bytes.size() && ::ftruncate(m_journalFile.get(), static_cast<off_t>(intact)) != 0) {
                throw std::system_error(errno, std::system_category(), "ftruncate");
            }
            journalFile = std::move(m_journalFile);
            size = intact;
        } else {
            // A foreign journal with records, or something else at its name, is kept for a look;
            // an empty one, or a bare header, has nothing to keep.
            const bool worthKeeping =
                m_found == Found::Unusable ||
                (m_found == Found::Read && bytes.size() > (header ? journalformat::HeaderSize : 0));
            if (!belongs && worthKeeping) {
                outcome.logLines.push_back(asideLine("Journal", setAside(m_journalPath, ".old")));
            }
            // A new journal: a header naming this tree file, then the records still to keep.
            std::string start = journalformat::encodeHeader({file, from});
            if (belongs && kept != 0) {
                start.append(bytes.substr(kept, intact - kept));
            }
            m_journalFile.reset();
            journalFile = Journal::create(m_journalPath, start);
            size = start.size();
        }
        outcome.journal =
            std::make_unique<Journal>(m_journalPath, std::move(journalFile), file, size, next, sync, log);
        tidySidecars(sidecar, outcome);
    } catch (const std::system_error& error) {
        outcome.logLines.push_back(": Journal failed: " + error.code().message());
    }
    return outcome;
}

void JournalRecovery::tidySidecars(const SidecarState* chosen, Outcome& outcome) {
    const std::string sidecarPath = storepaths::sidecarOf(m_path);
    const std::string newSidecarPath = storepaths::newSidecarOf(m_path);
    if (chosen != nullptr && m_newSidecar && chosen == &*m_newSidecar) {
        // The save that wrote it got as far as its tree file: finish it.
        if (::rename(newSidecarPath.c_str(), sidecarPath.c_str()) != 0) {
            throw std::system_error(errno, std::system_category(), "rename");
        }
        syncFolderOf(sidecarPath);
        return;
    }
    if (m_newSidecarFound) {
        ::unlink(newSidecarPath.c_str());
    }
    // The state of another tree file is kept aside rather than overwritten at the next save.
    if (chosen == nullptr && m_sidecar && !m_sidecar->parts.empty()) {
        outcome.logLines.push_back(asideLine("State", setAside(sidecarPath, ".old")));
    }
}
