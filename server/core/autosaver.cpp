#include "autosaver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

#include "chatserver.h"

Autosaver::Autosaver(ChatServer& server, std::string path, std::chrono::milliseconds interval)
    : m_server(server), m_path(std::move(path)), m_interval(interval) {
    if (m_interval > std::chrono::milliseconds::zero()) {
        m_thread = std::thread([this] { run(); });
    }
}

Autosaver::~Autosaver() {
    stop();
}

void Autosaver::stop() {
    {
        std::lock_guard lock(m_stopLock);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void Autosaver::run() {
    using Clock = std::chrono::steady_clock;
    // Serialising a large tree takes a core for a while; the conversations come first. (Best
    // effort: a thread's own nice value, which Linux keeps per thread.)
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    auto tick = Clock::now() + m_interval;
    for (;;) {
        {
            std::unique_lock lock(m_stopLock);
            if (m_stopped.wait_until(lock, tick, [this] { return m_stopping; })) {
                return;
            }
        }
        saveOnce();
        // A fixed rate: a slow save does not push the later ticks back, and ticks missed
        // during it are not made up in a burst.
        tick += m_interval;
        const auto now = Clock::now();
        if (tick < now) {
            tick = now;
        }
    }
}

void Autosaver::saveOnce() {
    try {
        if (m_server.saveChanges(m_path) && m_failing) {
            m_failing = false;
            m_server.addLogLine(": Autosave works again");
        }
    } catch (const std::exception& error) {
        if (!m_failing) {
            m_failing = true;
            m_server.addLogLine(std::string(": Autosave failed: ") + error.what());
        }
    }
}
