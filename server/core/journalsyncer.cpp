#include "journalsyncer.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

JournalSyncer::JournalSyncer(std::shared_ptr<const FileDescriptor> file, bool syncs, Log log)
    : m_syncs(syncs), m_log(std::move(log)), m_file(std::move(file)) {
    m_thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "journal sync");
        run();
    });
}

JournalSyncer::~JournalSyncer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void JournalSyncer::changed() {
    if (!m_syncs || m_dirty.exchange(true)) {
        return;
    }
    // Taking the mutex once orders the flag before the thread's next look at it: the thread is
    // either still to look, or already waiting and woken now.
    { std::lock_guard lock(m_mutex); }
    m_wake.notify_one();
}

void JournalSyncer::setFile(std::shared_ptr<const FileDescriptor> file) {
    std::lock_guard lock(m_mutex);
    m_file = std::move(file);
}

void JournalSyncer::report(std::string line) {
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void JournalSyncer::run() {
    using Clock = std::chrono::steady_clock;
    // Long enough ago that the first change is synced at once.
    Clock::time_point lastSync = Clock::now() - Interval;
    bool failing = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_reports.empty() || m_dirty.load(); });
        if (!m_reports.empty()) {
            const std::vector<std::string> reports = std::exchange(m_reports, {});
            lock.unlock();
            for (const std::string& line : reports) {
                m_log(line);
            }
            lock.lock();
            continue;
        }
        if (!m_dirty.load()) {
            return;  // stopping, with nothing left to do
        }
        // A change made since the last sync began is at most a second old when this one begins.
        m_wake.wait_until(lock, lastSync + Interval, [this] { return m_stopping; });
        m_dirty = false;
        lastSync = Clock::now();
        const std::shared_ptr<const FileDescriptor> file = m_file;
        lock.unlock();
        const bool synced = ::fdatasync(file->get()) == 0;
        const int error = errno;
        if (!synced && !failing) {
            m_log(": Journal failed: " + std::system_category().message(error));
        }
        failing = !synced;
        lock.lock();
    }
}
