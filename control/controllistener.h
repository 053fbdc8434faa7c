#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filedescriptor.h"

// The server's side of the control socket: a Unix stream socket that only the server's own user
// and root may use, served by one thread of its own.
//
// The kernel names every caller (SO_PEERCRED); a caller of another user gets the refusal reply
// and is closed, and the log names its uid at most once a minute. A caller sends one request
// line and reads one reply. Every read and write is non-blocking under poll with a deadline: a
// caller that sends garbage, too much, half a request and then nothing, or that does not read,
// costs the thread nothing but a slot until its time is up, and a few callers at once are served
// side by side while more wait in the listen queue. The handler runs on this thread; it is where
// the server's lock may be taken, and it never sees a socket.
class ControlListener {
public:
    // Turns one request line (without its line end) into the reply to write back.
    using Handler = std::function<std::string(const std::string&)>;
    // Adds one server log text (": ...").
    using Log = std::function<void(const std::string&)>;

    struct Limits {
        // The longest request line, its line end included.
        std::size_t maxRequest = 64 * 1024;
        // How long a caller may take to send its request, and then to read the reply.
        std::chrono::milliseconds callerTime{3000};
        // Callers served at once; more wait in the listen queue.
        std::size_t maxCallers = 16;
        // The shortest time between two log lines about refused callers.
        std::chrono::milliseconds refusalLogInterval{60000};
    };
    // The replies the listener gives by itself.
    struct Replies {
        // To a caller of another user.
        std::string refused;
        // To a request longer than the limit.
        std::string tooLarge;
    };

    enum class Opened {
        // Listening at a path that was free.
        Fresh,
        // Listening, in place of a socket file that no server was listening at any more.
        ReplacedStale,
        // Another server is listening at the path; nothing was changed.
        InUse,
    };

    ControlListener(Handler handler, Replies replies, Log log, Limits limits);
    // With the default limits.
    ControlListener(Handler handler, Replies replies, Log log);
    // Closes the socket, as close() does.
    ~ControlListener();

    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // Makes a missing parent folder (0700), binds the socket (0600) and starts serving. The socket
    // gets its mode under a name of its own and only then its final name, so nobody reaches it
    // before it is private. Throws std::system_error or std::runtime_error with the reason.
    Opened open(const std::string& path);
    // Ends the thread and removes the socket file if it is still the one this listener made.
    void close();
    bool isOpen() const { return m_listen.valid(); }

    // Callers refused for being another user, since the start.
    std::size_t refusedCallers() const { return m_refused; }

private:
    struct Caller;

    void run();
    // Accepts one caller; false when none is waiting.
    bool acceptOne(std::vector<Caller>& callers);
    void noteRefusal(uid_t uid);

    const Handler m_handler;
    const Replies m_replies;
    const Log m_log;
    const Limits m_limits;

    FileDescriptor m_listen;
    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::thread m_thread;

    std::atomic<std::size_t> m_refused{0};
    // Used by the serving thread only.
    std::chrono::steady_clock::time_point m_lastRefusalLog{};
    bool m_refusalLogged = false;
    std::size_t m_refusalsUnlogged = 0;
};
