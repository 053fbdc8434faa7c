#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dialogfile.h"
#include "dialogtree.h"
#include "filedescriptor.h"
#include "journalsync.h"
#include "serverlock.h"
#include "sidecarpart.h"
#include "treefingerprint.h"

class Autosaver;
class Journal;
class TreeSnapshot;
struct SidecarState;

// Thrown by TreeStore::open when another process already serves this tree file. what() names the
// tree file's full path and, where known, the other process, e.g.
// The dialog file "/abs/Dialogs.dlg" is already in use by another Parleyvane server (process 1234).
class TreeFileInUse : public std::runtime_error {
public:
    TreeFileInUse(const std::string& path, std::optional<pid_t> holder);
};

// Where the server's dialog tree lives on disk, and the one owner of everything done there:
// loading, saving (at the close, at a signal, in the background), the backup of a file that was
// not read completely, the lock that keeps a second server off the same file, the journal of the
// changes since the last save, the sidecar with the state the tree file cannot carry, and the
// names of every file beside the tree ("<tree>.lock", "<tree>.journal", "<tree>.state", the
// temporaries, "<tree>.bak", "<tree>.bak2", ...).
//
// Every change of the tree (through its change observer) and of a registered part (through
// journal()) is written to the journal before the server lock under which it was made is
// released; every save is a checkpoint that writes the tree file and the sidecar and then empties
// the journal of what they hold, keeping the changes made while it wrote. The start reads the tree
// file, restores the parts from the sidecar and replays the journal (see JournalRecovery).
//
// The disk is otherwise touched without the server lock; the lock is held to copy the tree, to
// read it into memory at the start, to note which version is on disk, and for the last moment of
// emptying the journal. Every file written beside the tree is the user's data and private
// (0600); a save is written completely under a fresh temporary name and then renamed over the
// tree, so a failure or a crash leaves either the old file or the new one, and no name the store
// writes is ever followed through a symbolic link.
class TreeStore : public ChangeJournal {
public:
    // log adds one timestamped server log line; it is never called with the server lock held.
    TreeStore(DialogTree& tree, ServerLock& lock, std::function<void(const std::string&)> log);
    // Stops the autosave and gives up the file lock.
    ~TreeStore();

    TreeStore(const TreeStore&) = delete;
    TreeStore& operator=(const TreeStore&) = delete;

    // Chooses the tree file and takes its lock for the whole run: an advisory lock on
    // "<path>.lock" (0600, made if missing, never removed), holding this process's id. Throws
    // TreeFileInUse, or DialogFileError when the lock file cannot be made; the path is kept
    // either way and every save tries for the lock again first.
    void open(const std::string& path);
    const std::string& path() const;

    // When the journal is made durable; before load().
    void setSync(JournalSync sync);

    // Reads the file into the tree (a missing file gives the single node "Root"), restores the
    // parts and replays the journal over both, logging ": Journal: N changes replayed" and what
    // was set aside or ignored. A failed read logs that the original will be kept as a backup at
    // the next save and rethrows the DialogFileError (after the replay).
    LoadOutcome load();
    // Writes the tree when it or a part changed since the last load or save (a tree that came
    // from no file counts as changed), then empties the journal; true when it wrote. Saves from
    // several threads take turns. Throws DialogFileError, or TreeFileInUse when the lock is still
    // missing and another server has it.
    bool saveChanges();
    // True when the tree or a part changed since the last load or save.
    bool hasUnsavedChanges() const;

    // Test seam: runs once a save has put its tree file and sidecar in place, before it empties
    // the journal; a test throws from it to play a crash at that moment.
    void setCheckpointSeam(std::function<void()> seam);

    // Registers a part of the state kept beside the tree; before load(), and the part outlives
    // the store.
    void addPart(SidecarPart& part);
    // Appends a part's change to the journal (see ChangeJournal).
    void journal(const SidecarPart& part, std::string_view record) override;
    bool journaling() const override;

    // Saves the changes at this interval in the background (see Autosaver); zero saves nothing.
    void startAutosave(std::chrono::milliseconds interval);
    // Ends the background saving; a save in progress finishes first. Later calls do nothing.
    void stopAutosave();

    // Keeps what a forget removed beside the tree, written safely and privately (0600): the
    // nodes in the tree file's format as "forgotten-YYYYMMDD-HHMMSS.dlg" (the local time `when`)
    // and their teachers in a ".teachers" file of the same name; a name already taken gets "-2",
    // "-3", ... Gives the .dlg's path. Throws DialogFileError.
    std::string writeForgotten(std::chrono::sys_seconds when, std::string_view tree,
                               std::string_view teachers) const;
    // Removes a pair writeForgotten wrote, for a forget that did not go through.
    void discardForgotten(const std::string& path) const;
    // Reads a forgotten file into `into` (cleared first) and gives its teachers' bytes, empty when
    // it has none. A name without a folder is looked for beside the tree; *path gets the file's
    // path. Throws DialogFileError.
    std::string readForgotten(const std::string& name, DialogTree& into, std::string* path = nullptr) const;

    // Writes bytes as a new private file at path, through a fresh temporary beside it, unless a
    // file (or a link, or a folder) already has that name: then nothing is written and the
    // result is false. For a tree file made before any store opens it, e.g. from a starter brain.
    // Throws std::system_error.
    static bool createFile(const std::string& path, std::string_view bytes);

private:
    friend class Autosaver;

    // Runs the serialising and writing of a save; the autosave hands it to its low-priority thread.
    using WriteRunner = std::function<void(const std::function<void()>&)>;

    bool saveChanges(const WriteRunner& runWrite);
    // Takes the file lock unless it is held; m_saveLock must be held.
    void lockFile();
    // Keeps the file that was not read completely under a backup name, while it stays in place
    // under its own; m_saveLock must be held.
    void keepIncompleteFile();
    // Writes the tree file and, when given, the sidecar that goes with it (its fingerprints filled
    // in here: the new file's, and journalTree, the file the journal names, if one runs); gives
    // the written file's fingerprint.
    TreeFingerprint writeTree(const TreeSnapshot& snapshot, SidecarState* sidecar,
                              std::optional<TreeFingerprint> journalTree) const;
    // The tree's change observer: journals the change. Server lock held.
    void journalChange(const DialogTree::Change& change);

    DialogTree& m_tree;
    ServerLock& m_lock;
    const std::function<void(const std::string&)> m_log;

    // Serialises loads, saves and the lock; taken before the server lock, never while holding it.
    std::mutex m_saveLock;
    std::string m_path;  // guarded by m_saveLock; set by open() before anything runs in the background
    FileDescriptor m_lockFile;
    bool m_loadFailed = false;
    // The tree's version when it last matched the file; nullopt while it matches none (guarded by
    // the server lock).
    std::optional<std::uint64_t> m_savedVersion;

    std::vector<SidecarPart*> m_parts;
    JournalSync m_sync = JournalSync::Second;  // guarded by m_saveLock
    // Whether the tree came from its file by load(), so saves write the sidecar and the journal
    // runs (guarded by m_saveLock).
    bool m_loaded = false;
    // Appended to under the server lock; replaced under m_saveLock and the server lock, so a save
    // uses it with m_saveLock alone. Null before load(), or when it could not be made.
    std::unique_ptr<Journal> m_journal;
    // Guarded by the server lock: changes made while the store loads are not journaled; the
    // first record the files on disk lack; the bytes of the last change.
    bool m_loading = false;
    std::uint64_t m_checkpointSequence = 0;
    std::string m_changeBytes;
    std::function<void()> m_checkpointSeam;  // guarded by m_saveLock
    std::unique_ptr<Autosaver> m_autosaver;
};
