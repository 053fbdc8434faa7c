#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "serverevents.h"

// The reports of a server that runs without a window: each log line goes to a file descriptor
// (standard output), as a line of its own, as soon as it happens. The core reports with its lock
// held, so the line is only queued there and a thread of its own writes it: a slow or stalled
// reader of the output never holds up the chat. The queue is bounded: while a stalled reader
// leaves it full, new lines are dropped and counted, and once there is room again one line
// (": N log lines were dropped") says how many, in their place. The count and the tree are not
// shown.
class ConsoleEvents final : public ServerEvents {
public:
    // The most bytes of log lines (line ends included) held for the reader at once, queued or
    // being written: about ten thousand lines of a busy server, a few seconds of a stalled reader.
    static constexpr std::size_t QueueLimit = std::size_t{1} << 20;

    // Starts the writing thread; the descriptor stays open and is the caller's.
    explicit ConsoleEvents(int fd);
    // Writes every line still queued, then ends the thread.
    ~ConsoleEvents() override;

    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    // Queues the line, or drops and counts it when the queue is full; never waits for the reader.
    void logLine(const std::string& line) override;
    void clientCount(int) override {}
    void nodeAdded(NodeId, std::optional<NodeId>) override {}

    // Returns once every line queued so far has been written.
    void flush();

private:
    void run();
    // Whether bytes more fit within the limit; the lock is held.
    bool fits(std::size_t bytes) const;
    // Queues the line about the lines dropped so far, if any were and it fits with roomAfter
    // bytes to spare; the lock is held.
    void queueDroppedLine(std::size_t roomAfter);

    const int m_fd;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Complete lines, each with its line end, not yet taken by the writing thread.
    std::string m_queue;
    // Bytes taken by the writing thread and not yet written.
    std::size_t m_writing = 0;
    // Lines dropped since the last line that counted them.
    std::size_t m_dropped = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
