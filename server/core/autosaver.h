#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class ChatServer;

// Saves the server's tree in the background: at every tick of a fixed interval, if the tree
// changed since the last save, it is written with the same atomic write as the close. The ticks
// do not wait for a quiet moment, so a change is on disk within two intervals however busy the
// server is. A failed save is logged once (": Autosave failed: <reason>"), tried again at each
// following tick, and the first success after it is logged as ": Autosave works again".
class Autosaver {
public:
    // Starts the saving thread; a zero interval starts nothing and never saves.
    Autosaver(ChatServer& server, std::string path, std::chrono::milliseconds interval);
    // Stops the thread; a save in progress is finished first.
    ~Autosaver();

    Autosaver(const Autosaver&) = delete;
    Autosaver& operator=(const Autosaver&) = delete;

    // Ends the saving thread; later calls do nothing.
    void stop();

private:
    void run();
    void saveOnce();

    ChatServer& m_server;
    const std::string m_path;
    const std::chrono::milliseconds m_interval;
    bool m_failing = false;

    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::thread m_thread;
};
