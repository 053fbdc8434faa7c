/*
 * Saves the store on a fixed schedule using two threads. The ticker waits out each interval and
 * calls saveChanges, handing it runLowered, which passes the writing step to the writer thread at
 * lowered priority and blocks until it finishes. The two threads share m_work, m_workDone and
 * m_workFailure under m_writeLock, so only one piece of work is in flight, and an exception it
 * throws is carried back to the ticker. A failure is logged once until a save succeeds again. The
 * destructor stops the ticker first, since it may be waiting on the writer, and only then stops
 * the writer.
 */
#include "autosaver.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "threadpriority.h"
#include "treestore.h"

namespace {

// How far below the normal priority the writing runs.
constexpr int WriterLowering = 10;

}  // namespace

Autosaver::Autosaver(TreeStore& store, std::function<void(const std::string&)> log,
                     std::chrono::milliseconds interval)
    : m_store(store), m_log(std::move(log)), m_interval(interval) {
    // Both start at the normal priority, whatever the calling thread has done to its own.
    m_writer = threadpriority::start([this] {
        ::pthread_setname_np(::pthread_self(), "autosave write");
        threadpriority::lowerCallingThread(WriterLowering);
        write();
    });
    try {
        m_ticker = threadpriority::start([this] {
            ::pthread_setname_np(::pthread_self(), "autosave");
            tick();
        });
    } catch (...) {
        {
            // The writer is already running, and the destructor will not run when the constructor
            // throws, so the writer must be stopped and joined here before the exception leaves.
            std::lock_guard lock(m_writeLock);
            m_writerStopping = true;
        }
        m_writeChanged.notify_all();
        m_writer.join();
        throw;
    }
}

Autosaver::~Autosaver() {
    {
        std::lock_guard lock(m_stopLock);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_ticker.join();
    {
        std::lock_guard lock(m_writeLock);
        m_writerStopping = true;
    }
    m_writeChanged.notify_all();
    m_writer.join();
}

void Autosaver::tick() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + m_interval;
    for (;;) {
        {
            std::unique_lock lock(m_stopLock);
            if (m_stopped.wait_until(lock, next, [this] { return m_stopping; })) {
                return;
            }
        }
        saveOnce();
        // A fixed rate: a slow save does not push the later ticks back, and ticks missed
        // during it are not made up in a burst.
        next += m_interval;
        const auto now = Clock::now();
        if (next < now) {
            next = now;
        }
    }
}

void Autosaver::saveOnce() {
    try {
        // The recovery message needs an actual write: a save that finds nothing changed leaves
        // m_failing set.
        if (m_store.saveChanges([this](const std::function<void()>& work) { runLowered(work); }) &&
            m_failing) {
            m_failing = false;
            m_log(": Autosave works again");
        }
    } catch (const std::exception& error) {
        if (!m_failing) {
            m_failing = true;
            m_log(std::string(": Autosave failed: ") + error.what());
        }
    }
}

void Autosaver::runLowered(const std::function<void()>& work) {
    std::unique_lock lock(m_writeLock);
    m_work = &work;
    m_workDone = false;
    m_workFailure = nullptr;
    m_writeChanged.notify_all();
    m_writeChanged.wait(lock, [this] { return m_workDone; });
    m_work = nullptr;
    if (m_workFailure) {
        std::rethrow_exception(std::exchange(m_workFailure, nullptr));
    }
}

void Autosaver::write() {
    std::unique_lock lock(m_writeLock);
    for (;;) {
        m_writeChanged.wait(lock, [this] { return m_writerStopping || (m_work != nullptr && !m_workDone); });
        // Stopping while work is pending still runs that work first, so a waiting runLowered is
        // never left blocked.
        if (m_work == nullptr || m_workDone) {
            return;
        }
        const std::function<void()>& work = *m_work;
        lock.unlock();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_workFailure = failure;
        m_workDone = true;
        m_writeChanged.notify_all();
    }
}
