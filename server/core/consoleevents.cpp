#include "consoleevents.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Writes all bytes, or gives up when the descriptor fails (a closed pipe, a full disk): the log
// is then lost, the chat goes on.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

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
        writeAll(m_fd, bytes);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}
