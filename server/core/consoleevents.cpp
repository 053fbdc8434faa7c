#include "consoleevents.h"

#include <unistd.h>

#include "filedescriptor.h"

ConsoleEvents::ConsoleEvents(int fd) : m_fd(fd), m_thread([this] { run(); }) {}

ConsoleEvents::~ConsoleEvents() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ConsoleEvents::logLine(const std::string& line) {
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(line + '\n');
    }
    m_changed.notify_all();
}

void ConsoleEvents::flush() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void ConsoleEvents::run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) {
            return;
        }
        // Everything queued goes out in one write; each line is complete when it is written.
        std::string bytes;
        while (!m_queue.empty()) {
            bytes += m_queue.front();
            m_queue.pop_front();
        }
        m_writing = true;
        lock.unlock();
        // A failing descriptor (a closed pipe, a full disk) loses the log; the chat goes on.
        (void)writeAll(m_fd, bytes);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}
