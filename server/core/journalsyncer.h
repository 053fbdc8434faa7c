#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filedescriptor.h"

// The journal's own thread ("journal sync"). When it syncs (--sync second), it makes the journal
// durable with fdatasync at most a second after a change, and at most once a second, so a busy
// server flushes once a second however many changes it makes. In every mode it writes the
// journal's failures to the log, which the journal itself cannot do while it holds the server lock.
class JournalSyncer {
public:
    using Log = std::function<void(const std::string&)>;

    // Starts the thread; syncs tells whether it syncs or only logs.
    JournalSyncer(std::shared_ptr<const FileDescriptor> file, bool syncs, Log log);
    // Syncs what is still unsynced, logs what is still unlogged, and ends the thread.
    ~JournalSyncer();

    JournalSyncer(const JournalSyncer&) = delete;
    JournalSyncer& operator=(const JournalSyncer&) = delete;

    // A record was written; cheap when a sync is due already. Called with the server lock held.
    void changed();
    // The journal is another file from now on (a checkpoint rewrote it).
    void setFile(std::shared_ptr<const FileDescriptor> file);
    // Logs the line from the thread, soon.
    void report(std::string line);

    // The least time between the starts of two syncs.
    static constexpr std::chrono::milliseconds Interval{1000};

private:
    void run();

    const bool m_syncs;
    const Log m_log;
    std::atomic<bool> m_dirty{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const FileDescriptor> m_file;  // guarded by m_mutex
    std::vector<std::string> m_reports;            // guarded by m_mutex
    bool m_stopping = false;                       // guarded by m_mutex

    std::thread m_thread;  // last: it starts once the rest is ready
};
