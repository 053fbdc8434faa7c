#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Tells a service manager (systemd, through the socket named by NOTIFY_SOCKET) how the server
// is: READY=1 once it listens, STATUS= with what it serves, and while a watchdog is asked for
// (WATCHDOG_USEC), WATCHDOG=1 at half its interval, but only while the health check passes. A
// server whose lock stays taken thus stops the pings, and the manager restarts it. Without
// NOTIFY_SOCKET it does nothing.
class ServiceNotifier {
public:
    // Given how long it may wait, the status text when the server is healthy, or nullopt.
    using Check = std::function<std::optional<std::string>(std::chrono::milliseconds)>;

    // The longest a health check waits: a few seconds, well inside a watchdog's interval.
    static constexpr std::chrono::milliseconds MaxCheckWait{3000};
    // How often the status is brought up to date without a watchdog.
    static constexpr std::chrono::milliseconds StatusInterval{5000};

    explicit ServiceNotifier(Check check);
    // Ends the checking thread.
    ~ServiceNotifier();

    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool active() const { return m_active; }
    // The server listens: READY=1 with the status, and the checks begin.
    void ready(const std::string& status);
    // The server is stopping: STOPPING=1, and the checks end.
    void stopping();

private:
    void run();
    void stopChecks();

    const Check m_check;
    const bool m_active;
    std::chrono::microseconds m_watchdog{0};  // zero: no watchdog
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_thread;
};
