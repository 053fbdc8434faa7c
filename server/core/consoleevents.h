#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "serverevents.h"

// The reports of a server that runs without a window: each log line goes to a file descriptor
// (standard output), as a line of its own, as soon as it happens. The core reports with its lock
// held, so the line is only queued there and a thread of its own writes it: a slow or stalled
// reader of the output never holds up the chat. The count and the tree are not shown.
class ConsoleEvents final : public ServerEvents {
public:
    // Starts the writing thread; the descriptor stays open and is the caller's.
    explicit ConsoleEvents(int fd);
    // Writes every line still queued, then ends the thread.
    ~ConsoleEvents() override;

    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    void logLine(const std::string& line) override;
    void clientCount(int) override {}
    void nodeAdded(NodeId, std::optional<NodeId>) override {}

    // Returns once every line queued so far has been written.
    void flush();

private:
    void run();

    const int m_fd;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    // Lines taken from the queue and not yet written.
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};
