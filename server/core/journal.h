#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filedescriptor.h"
#include "journalsync.h"
#include "journalsyncer.h"
#include "serverlock.h"
#include "treefingerprint.h"

// The journal beside the tree ("Dialogs.dlg.journal", see journalformat.h), open for appending:
// every change made since the last save, in the order it was made, each written with write(2)
// before the server lock under which it was made is released, so a process that dies at any
// moment loses nothing anyone could have seen. One append-only file, 0600, never a link.
//
// A write that fails (a full disk) keeps its record in memory and tries again with the next one,
// so the file never has a gap; the failure, and the recovery, are logged by the sync thread.
class Journal {
public:
    using Log = std::function<void(const std::string&)>;

    // Makes a journal file of these bytes at path, written completely under a temporary name
    // first, and gives it open for reading and writing. Throws std::system_error.
    static FileDescriptor create(const std::string& path, std::string_view bytes);

    // Takes over the journal open at file: `size` whole bytes whose header names tree; the next
    // record is numbered next. Starts the sync thread.
    Journal(std::string path, FileDescriptor file, TreeFingerprint tree, std::uint64_t size,
            std::uint64_t next, JournalSync sync, Log log);
    // Syncs what is left (unless the mode is Off) and ends the sync thread.
    ~Journal() = default;

    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // --- with the server lock held ---
    // Writes one record, numbered nextSequence(), and syncs it first with JournalSync::Always.
    void append(std::string_view tag, std::string_view body);
    std::uint64_t nextSequence() const { return m_next; }
    // Where the next record begins: the bytes written and those still waiting after a failure.
    std::uint64_t end() const { return m_size + m_pending.size(); }
    // The tree file named in the header.
    TreeFingerprint tree() const { return m_tree; }

    // The checkpoint: rewrites the journal as a header naming tree, followed by the records from
    // sequence on, which begin at offset (an end() taken together with that sequence number).
    // Records appended meanwhile are kept. The records are copied without the server lock (lock)
    // but for a short last piece and the rename. One call at a time. Throws std::system_error; the
    // journal then goes on as it was.
    void restart(ServerLock& lock, TreeFingerprint tree, std::uint64_t sequence, std::uint64_t offset);

private:
    // Writes the waiting records; false when some are still waiting. Server lock held.
    bool writePending();
    void fail(int error);

    const std::string m_path;
    const JournalSync m_sync;
    // Guarded by the server lock; only restart() replaces it, so restart reads it without.
    std::shared_ptr<const FileDescriptor> m_file;
    TreeFingerprint m_tree;
    std::uint64_t m_size;
    std::uint64_t m_next;
    // Records not yet in the file; empty but for a failed write.
    std::string m_pending;
    bool m_failing = false;
    JournalSyncer m_syncer;
};
