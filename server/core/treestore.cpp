#include "treestore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "autosaver.h"
#include "journal.h"
#include "journalformat.h"
#include "journalrecovery.h"
#include "sidecarstate.h"
#include "storepaths.h"
#include "temporaryfile.h"
#include "treechangerecord.h"
#include "treesnapshot.h"

namespace {

// The names of the files beside the tree.
std::string lockPathOf(const std::string& path) {
    return path + ".lock";
}

std::string temporaryPatternOf(const std::string& path) {
    return path + ".tmp.XXXXXX";
}

// "<path>.bak", "<path>.bak2", "<path>.bak3", ...
std::string backupPathOf(const std::string& path, unsigned number) {
    return path + ".bak" + (number == 1 ? std::string() : std::to_string(number));
}

// What a forget removed: "<folder>/forgotten-YYYYMMDD-HHMMSS[-n].dlg", and its teachers beside it.
std::string forgottenPathOf(const std::string& treePath, std::chrono::sys_seconds when, unsigned number) {
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&time, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path folder = std::filesystem::path(treePath).parent_path();
    const std::string name =
        std::string("forgotten-") + stamp + (number > 1 ? "-" + std::to_string(number) : "") + ".dlg";
    return (folder / name).string();
}

std::string forgottenTeachersPathOf(const std::string& forgottenPath) {
    const std::filesystem::path path(forgottenPath);
    return (path.parent_path() / path.stem()).string() + ".teachers";
}

std::string fullPath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.string();
}

DialogFileError createError(const std::string& path, int error) {
    return DialogFileError("Cannot create file \"" + fullPath(path) + "\". " +
                           std::system_category().message(error));
}

// The lock file, opened for reading and writing without following a link at its name, and made
// (0600) when it is missing.
FileDescriptor openLockFile(const std::string& name) {
    constexpr int Attempts = 16;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        FileDescriptor fd(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno != ENOENT) {
                throw createError(name, errno);
            }
            // Missing: made here, exclusively, so a link planted meanwhile is not followed either.
            fd = FileDescriptor(
                ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid()) {
                if (errno == EEXIST) {
                    continue;
                }
                throw createError(name, errno);
            }
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            throw createError(name, errno);
        }
        if (!S_ISREG(info.st_mode)) {
            throw createError(name, EEXIST);
        }
        // Best effort for a file of someone else's: it is private however the umask was set.
        (void)::fchmod(fd.get(), 0600);
        return fd;
    }
    throw createError(name, EEXIST);
}

// The process id a lock holder wrote into the lock file, if it is there yet.
std::optional<pid_t> holderOf(int fd) {
    char text[32];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + got, pid);
    if (error != std::errc() || pid <= 0 || end == text) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

TreeFileInUse::TreeFileInUse(const std::string& path, std::optional<pid_t> holder)
    : std::runtime_error("The dialog file \"" + path + "\" is already in use by another Parleyvane server" +
                         (holder ? " (process " + std::to_string(*holder) + ")." : std::string("."))) {}

TreeStore::TreeStore(DialogTree& tree, ServerLock& lock, std::function<void(const std::string&)> log)
    : m_tree(tree), m_lock(lock), m_log(std::move(log)) {
    std::lock_guard guard(m_lock);
    m_tree.setChangeObserver([this](const DialogTree::Change& change) { journalChange(change); });
}

TreeStore::~TreeStore() {
    stopAutosave();
    std::unique_ptr<Journal> journal;
    {
        std::lock_guard guard(m_lock);
        m_tree.setChangeObserver({});
        journal = std::move(m_journal);
    }
    // Its sync thread ends without the lock.
    journal.reset();
}

void TreeStore::open(const std::string& path) {
    std::lock_guard saving(m_saveLock);
    m_path = path;
    m_lockFile.reset();
    lockFile();
}

const std::string& TreeStore::path() const {
    return m_path;
}

void TreeStore::lockFile() {
    if (m_lockFile.valid()) {
        return;
    }
    if (m_path.empty()) {
        throw std::logic_error("TreeStore: no tree file was opened");
    }
    const std::string name = lockPathOf(m_path);
    FileDescriptor fd = openLockFile(name);
    // flock() locks the open file description: a second store in this process, or another
    // process, is refused alike; the kernel lets go when the descriptor closes, however the
    // process ends.
    if (retryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            throw TreeFileInUse(fullPath(m_path), holderOf(fd.get()));
        }
        throw createError(name, errno);
    }
    // Best effort: the id is for the message of a server that is refused.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) == 0) {
        (void)::pwrite(fd.get(), pid.data(), pid.size(), 0);
    }
    m_lockFile = std::move(fd);
}

void TreeStore::setSync(JournalSync sync) {
    std::lock_guard saving(m_saveLock);
    m_sync = sync;
}

void TreeStore::setCheckpointSeam(std::function<void()> seam) {
    std::lock_guard saving(m_saveLock);
    m_checkpointSeam = std::move(seam);
}

LoadOutcome TreeStore::load() {
    std::lock_guard saving(m_saveLock);
    if (m_path.empty()) {
        throw std::logic_error("TreeStore: no tree file was opened");
    }
    // The journal of an earlier load ends before the files are read again.
    std::unique_ptr<Journal> previous;
    {
        std::lock_guard lock(m_lock);
        previous = std::move(m_journal);
    }
    previous.reset();
    // What lies beside the tree is read before the lock is taken.
    JournalRecovery recovery(m_path);
    JournalRecovery::Outcome recovered;
    LoadOutcome outcome = LoadOutcome::NoFile;
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_lock);
        m_loading = true;
        std::optional<TreeFingerprint> file;
        try {
            outcome = ::loadtree(m_tree, m_path,
                                 [&](std::string_view bytes) { file = TreeFingerprint::of(bytes); });
            m_loadFailed = false;
            // A tree begun without a file is not on disk yet: the first save writes it.
            m_savedVersion = outcome == LoadOutcome::Loaded ? std::optional(m_tree.version()) : std::nullopt;
            if (outcome == LoadOutcome::NoFile) {
                file = TreeFingerprint::missing();
            }
        } catch (const DialogFileError&) {
            // What was read matches the start of the file: unchanged, it needs no save.
            m_loadFailed = true;
            m_savedVersion = m_tree.version();
            failure = std::current_exception();
        }
        // A file that could not be read at all leaves the journal and the sidecar alone.
        m_loaded = file.has_value();
        if (file) {
            recovered = recovery.recover(m_tree, m_parts, *file, m_sync, m_log);
            m_journal = std::move(recovered.journal);
            m_checkpointSequence = recovered.checkpointSequence;
        }
        m_loading = false;
    }
    for (const std::string& line : recovered.logLines) {
        m_log(line);
    }
    if (failure) {
        m_log(": \"" + m_path +
              "\" was not read completely; it will be kept as a backup when the tree is saved.");
        std::rethrow_exception(failure);
    }
    return outcome;
}

bool TreeStore::hasUnsavedChanges() const {
    std::lock_guard lock(m_lock);
    return m_savedVersion != m_tree.version() ||
           (m_journal && m_journal->nextSequence() != m_checkpointSequence);
}

bool TreeStore::saveChanges() {
    return saveChanges([](const std::function<void()>& write) { write(); });
}

bool TreeStore::saveChanges(const WriteRunner& runWrite) {
    std::lock_guard saving(m_saveLock);
    TreeSnapshot::Sizes sizes;
    {
        std::lock_guard lock(m_lock);
        const bool journaled = m_journal && m_journal->nextSequence() != m_checkpointSequence;
        if (m_savedVersion == m_tree.version() && !journaled) {
            return false;
        }
        sizes = TreeSnapshot::sizesOf(m_tree);
    }
    lockFile();
    // The buffers are made ready without the lock, so the lock is held for the copy alone (and
    // the parts' checkpoints, which are taken at the same moment).
    TreeSnapshot snapshot;
    snapshot.prepare(sizes);
    std::optional<SidecarState> sidecar;
    std::optional<TreeFingerprint> journalTree;
    std::uint64_t journalEnd = 0;
    std::vector<std::pair<std::string, SidecarPart::DeferredCheckpoint>> checkpoints;
    {
        std::lock_guard lock(m_lock);
        snapshot.copy(m_tree);
        if (m_loaded) {
            sidecar.emplace();
            sidecar->sequence = m_journal ? m_journal->nextSequence() : m_checkpointSequence;
            journalEnd = m_journal ? m_journal->end() : 0;
            if (m_journal) {
                journalTree = m_journal->tree();
            }
            for (const SidecarPart* part : m_parts) {
                checkpoints.emplace_back(std::string(part->partName()), part->deferredCheckpoint(m_tree));
            }
        }
    }
    // The parts' checkpoints are finished from the copy of the tree, without the lock.
    for (auto& [name, finish] : checkpoints) {
        sidecar->parts.emplace_back(std::move(name), finish(snapshot));
    }
    if (m_loadFailed) {
        keepIncompleteFile();
    }
    TreeFingerprint written;
    runWrite([&] { written = writeTree(snapshot, sidecar ? &*sidecar : nullptr, journalTree); });
    if (m_checkpointSeam) {
        m_checkpointSeam();
    }
    // Only the records the new file holds go; those made while it was written stay.
    std::string journalFailure;
    if (m_journal) {
        try {
            m_journal->restart(m_lock, written, sidecar->sequence, journalEnd);
        } catch (const std::system_error& error) {
            // The journal goes on as it was: the sidecar says where the new file leaves off.
            journalFailure = error.code().message();
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_savedVersion = snapshot.version();
        if (sidecar) {
            m_checkpointSequence = sidecar->sequence;
        }
    }
    if (!journalFailure.empty()) {
        m_log(": Journal failed: " + journalFailure);
    }
    return true;
}

TreeFingerprint TreeStore::writeTree(const TreeSnapshot& snapshot, SidecarState* sidecar,
                                     std::optional<TreeFingerprint> journalTree) const {
    const std::string bytes = dialogFileBytes(snapshot);
    const TreeFingerprint written = TreeFingerprint::of(bytes);
    const std::string newSidecar = storepaths::newSidecarOf(m_path);
    std::string writing = m_path;
    bool placed = false;
    try {
        TemporaryFile file(temporaryPatternOf(m_path));
        file.writeAndSync(bytes);
        if (sidecar != nullptr) {
            // The sidecar goes in place first under a name of its own, so whenever the process
            // dies the start finds the sidecar of whichever tree file it finds.
            // Without a journal it names no journal but one of this very file.
            sidecar->journalTree = journalTree.value_or(written);
            sidecar->tree = written;
            writing = newSidecar;
            TemporaryFile state(temporaryPatternOf(m_path));
            state.writeAndSync(sidecar->encode());
            state.replace(newSidecar);
        }
        writing = m_path;
        file.replace(m_path);
        placed = true;
        if (sidecar != nullptr) {
            writing = storepaths::sidecarOf(m_path);
            if (::rename(newSidecar.c_str(), writing.c_str()) != 0) {
                throw std::system_error(errno, std::system_category(), "rename");
            }
            syncFolderOf(writing);
        }
    } catch (const std::system_error& error) {
        if (sidecar != nullptr && !placed) {
            ::unlink(newSidecar.c_str());
        }
        throw createError(writing, error.code().value());
    }
    return written;
}

void TreeStore::keepIncompleteFile() {
    // Only a regular file holds data the tree lacks. A link at the tree's name is replaced by the
    // save and leaves its target as it is; a missing file has nothing to keep.
    FileDescriptor original(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!original.valid()) {
        if (errno == ENOENT || errno == ELOOP) {
            m_loadFailed = false;
            return;
        }
        // A file that is there but cannot be opened (no permission, say) is not replaced: the
        // save fails and the file stays as it is.
        throw createError(m_path, errno);
    }
    struct stat info {};
    if (::fstat(original.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_loadFailed = false;
        return;
    }
    // The backup shares the file's contents, and the file is about to be replaced by a private
    // one anyway: tighten it now, so the backup is private too. Where that is not allowed (the
    // file is another user's), the backup is a private copy instead of a link.
    std::optional<std::string> copy;
    const auto readCopy = [&] {
        std::string bytes;
        if (!readToEnd(original.get(), bytes)) {
            throw createError(m_path, errno);
        }
        copy = std::move(bytes);
    };
    if (::fchmod(original.get(), 0600) != 0) {
        readCopy();
    }
    for (unsigned number = 1;; ++number) {
        const std::string backup = backupPathOf(m_path, number);
        bool made = false;
        try {
            if (!copy) {
                // A hard link: the original stays in place under its own name until the new
                // file is renamed over it, whatever happens to this save.
                made = linkDescriptor(original.get(), backup);
            }
        } catch (const std::system_error&) {
            // No hard links here (or none to this file): a private copy instead.
            readCopy();
        }
        if (copy) {
            try {
                TemporaryFile file(temporaryPatternOf(m_path));
                file.writeAndSync(*copy);
                made = file.create(backup);
            } catch (const std::system_error& error) {
                throw createError(backup, error.code().value());
            }
        }
        if (made) {
            m_loadFailed = false;
            m_log(": Kept the incompletely read \"" + m_path + "\" as \"" + backup + "\".");
            return;
        }
    }
}

void TreeStore::addPart(SidecarPart& part) {
    const std::string_view name = part.partName();
    // The empty tag is the tree's own.
    if (name.empty() || name.size() > journalformat::MaxTagLength) {
        throw std::invalid_argument("TreeStore: a part's name has 1 to 255 bytes");
    }
    std::lock_guard saving(m_saveLock);
    for (const SidecarPart* other : m_parts) {
        if (other->partName() == name) {
            throw std::invalid_argument("TreeStore: two parts are named " + std::string(name));
        }
    }
    m_parts.push_back(&part);
}

void TreeStore::journal(const SidecarPart& part, std::string_view record) {
    if (journaling()) {
        m_journal->append(part.partName(), record);
    }
}

bool TreeStore::journaling() const {
    return !m_loading && m_journal;
}

void TreeStore::journalChange(const DialogTree::Change& change) {
    if (journaling()) {
        treechangerecord::encode(change, m_changeBytes);
        m_journal->append({}, m_changeBytes);
    }
}

void TreeStore::startAutosave(std::chrono::milliseconds interval) {
    stopAutosave();
    if (interval > std::chrono::milliseconds::zero()) {
        m_autosaver = std::make_unique<Autosaver>(*this, m_log, interval);
    }
}

void TreeStore::stopAutosave() {
    m_autosaver.reset();
}

std::string TreeStore::writeForgotten(std::chrono::sys_seconds when, std::string_view tree,
                                      std::string_view teachers) const {
    if (m_path.empty()) {
        throw std::logic_error("TreeStore: no tree file was opened");
    }
    for (unsigned number = 1;; ++number) {
        const std::string path = forgottenPathOf(m_path, when, number);
        try {
            // The teachers first, so a forgotten file that has its name has them beside it.
            TemporaryFile teachersFile(temporaryPatternOf(path));
            teachersFile.writeAndSync(teachers);
            TemporaryFile treeFile(temporaryPatternOf(path));
            treeFile.writeAndSync(tree);
            if (!treeFile.create(path)) {
                continue;
            }
            teachersFile.replace(forgottenTeachersPathOf(path));
            return path;
        } catch (const std::system_error& error) {
            throw createError(path, error.code().value());
        }
    }
}

void TreeStore::discardForgotten(const std::string& path) const {
    std::error_code ignored;
    std::filesystem::remove(forgottenTeachersPathOf(path), ignored);
    std::filesystem::remove(path, ignored);
}

std::string TreeStore::readForgotten(const std::string& name, DialogTree& into, std::string* path) const {
    const std::filesystem::path given(name);
    const std::string file = given.has_parent_path() || m_path.empty()
                                 ? name
                                 : (std::filesystem::path(m_path).parent_path() / given).string();
    if (path != nullptr) {
        *path = file;
    }
    if (::loadtree(into, file) == LoadOutcome::NoFile) {
        throw DialogFileError("Cannot open file \"" + fullPath(file) + "\". " +
                              std::system_category().message(ENOENT));
    }
    FileDescriptor teachers(::open(forgottenTeachersPathOf(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    if (teachers.valid() && !readToEnd(teachers.get(), bytes)) {
        throw DialogFileError("Cannot read file \"" + fullPath(forgottenTeachersPathOf(file)) + "\". " +
                              std::system_category().message(errno));
    }
    return bytes;
}

bool TreeStore::createFile(const std::string& path, std::string_view bytes) {
    TemporaryFile file(temporaryPatternOf(path));
    file.writeAndSync(bytes);
    return file.create(path);
}
