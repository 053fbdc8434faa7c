#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TreeStore;

// The tree store's background saving: at every tick of a fixed interval, if the tree changed
// since the last save, it is written with the same atomic write as the close. The ticks do not
// wait for a quiet moment, so a change is on disk within two intervals however busy the server
// is. A failed save is logged once (": Autosave failed: <reason>"), tried again at each following
// tick, and the first success after it is logged as ": Autosave works again".
//
// Two threads, so that the conversations never wait for a slow one: the "autosave" thread keeps
// the ticks and copies the tree at the normal priority, so the server lock it holds for the copy
// is given back as soon as a connection thread would get it back; the "autosave write" thread
// serialises and writes the copy at a priority 10 below normal, taking only the time the
// conversations leave. (A lowered priority cannot be raised again without a privilege, hence
// the second thread rather than one that lowers itself for the write.)
class Autosaver {
public:
    // Starts both threads; interval must be above zero.
    Autosaver(TreeStore& store, std::function<void(const std::string&)> log,
              std::chrono::milliseconds interval);
    // Stops the threads; a save in progress is finished first.
    ~Autosaver();

    Autosaver(const Autosaver&) = delete;
    Autosaver& operator=(const Autosaver&) = delete;

    // Runs work on the low-priority thread and returns once it is done, rethrowing its failure.
    void runLowered(const std::function<void()>& work);

private:
    void tick();
    void saveOnce();
    void write();

    TreeStore& m_store;
    const std::function<void(const std::string&)> m_log;
    const std::chrono::milliseconds m_interval;
    bool m_failing = false;

    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_stopping = false;

    std::mutex m_writeLock;
    std::condition_variable m_writeChanged;
    const std::function<void()>* m_work = nullptr;  // guarded by m_writeLock
    bool m_workDone = false;
    std::exception_ptr m_workFailure;
    bool m_writerStopping = false;

    std::thread m_writer;
    std::thread m_ticker;  // last: it starts once the rest is ready
};
