#include "consoleevents.h"

#include <string_view>

#include "filedescriptor.h"
#include "timetext.h"

namespace {

// The writing thread writes a batch in pieces of about this size (a pipe's usual capacity), so
// room in the queue comes back while a slow reader takes a large batch.
constexpr std::size_t PieceBytes = 64 * 1024;

// The length of the first piece of bytes (complete lines, each ended by '\n'): whole lines up to
// PieceBytes, or the first line alone when it is longer.
std::size_t pieceLength(std::string_view bytes) {
    if (bytes.size() <= PieceBytes) {
        return bytes.size();
    }
    const std::size_t lastEnd = bytes.rfind('\n', PieceBytes - 1);
    return lastEnd != std::string_view::npos ? lastEnd + 1 : bytes.find('\n') + 1;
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
    const std::size_t size = line.size() + 1;
    {
        std::lock_guard lock(m_lock);
        // After a gap, the line that counts it goes first, once there is room for both.
        queueDroppedLine(size);
        if (m_dropped == 0 && fits(size)) {
            m_queue += line;
            m_queue += '\n';
        } else {
            ++m_dropped;
        }
    }
    m_changed.notify_all();
}

void ConsoleEvents::flush() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_queue.empty() && m_writing == 0; });
}

bool ConsoleEvents::fits(std::size_t bytes) const {
    return m_queue.size() + m_writing + bytes <= QueueLimit;
}

void ConsoleEvents::queueDroppedLine(std::size_t roomAfter) {
    // While the queue stays full this is asked at every line: answer before making the text.
    if (m_dropped == 0 || !fits(roomAfter + 1)) {
        return;
    }
    const std::string line = timeText() + ": " + std::to_string(m_dropped) + " log lines were dropped\n";
    if (fits(line.size() + roomAfter)) {
        m_queue += line;
        m_dropped = 0;
    }
}

void ConsoleEvents::run() {
    std::unique_lock lock(m_lock);
    std::string batch;
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) {
            return;
        }
        // Everything queued is taken at once; the queue keeps its buffer for the next lines.
        batch.swap(m_queue);
        m_writing = batch.size();
        lock.unlock();
        std::string_view rest = batch;
        while (!rest.empty()) {
            const std::string_view piece = rest.substr(0, pieceLength(rest));
            // A failing descriptor (a closed pipe, a full disk) loses the log; the chat goes on.
            (void)writeAll(m_fd, piece);
            rest.remove_prefix(piece.size());
            lock.lock();
            m_writing -= piece.size();
            queueDroppedLine(0);
            lock.unlock();
            m_changed.notify_all();
        }
        batch.clear();
        lock.lock();
    }
}
