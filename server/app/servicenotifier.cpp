/*
 * Speaks the service manager's notify protocol through sd_notify. The constructor learns from the
 * environment whether a manager listens and whether it wants a watchdog. ready() sends READY=1 and
 * starts one thread running run(); stopping() and the destructor end that thread, and stopping()
 * then sends STOPPING=1. The thread wakes at half the watchdog interval, or every StatusInterval
 * without one, and runs the check with a bounded wait. It sends the status, adding WATCHDOG=1 only
 * after a passing check, and reports a failing check once until one passes again.
 */
#include "servicenotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>

namespace {

void notify(const std::string& state) {
    // A manager that went away changes nothing for the chat.
    (void)sd_notify(0, state.c_str());
}

// A status is one line.
std::string statusLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return "STATUS=" + text;
}

}  // namespace

ServiceNotifier::ServiceNotifier(Check check)
    : m_check(std::move(check)), m_active(std::getenv("NOTIFY_SOCKET") != nullptr) {
    std::uint64_t usec = 0;
    if (m_active && sd_watchdog_enabled(0, &usec) > 0) {
        m_watchdog = std::chrono::microseconds(usec);
    }
}

ServiceNotifier::~ServiceNotifier() {
    stopChecks();
}

void ServiceNotifier::ready(const std::string& status) {
    if (!m_active || m_thread.joinable()) {
        return;
    }
    notify("READY=1\n" + statusLine(status));
    m_thread = std::thread([this] { run(); });
}

void ServiceNotifier::stopping() {
    stopChecks();
    if (m_active) {
        notify("STOPPING=1");
    }
}

void ServiceNotifier::stopChecks() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_stop.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ServiceNotifier::run() {
    const bool watchdog = m_watchdog.count() > 0;
    const auto interval =
        watchdog ? std::chrono::duration_cast<std::chrono::milliseconds>(m_watchdog / 2) : StatusInterval;
    // With a 10 s watchdog, the thread wakes every 5000 ms and each check waits at most 3000 ms;
    // with a 4 s watchdog, both are 2000 ms.
    const auto wait = std::min(MaxCheckWait, interval);
    bool healthy = true;
    std::unique_lock lock(m_lock);
    while (!m_stop.wait_for(lock, interval, [this] { return m_stopping; })) {
        lock.unlock();
        try {
            if (const std::optional<std::string> status = m_check(wait)) {
                notify((watchdog ? "WATCHDOG=1\n" : "") + statusLine(*status));
                healthy = true;
            } else if (healthy) {
                notify(statusLine("Not responding: the server lock was not free within " +
                                  std::to_string(wait.count()) + " ms"));
                healthy = false;
            }
        } catch (...) {
            // A check that fails is a missed ping, nothing more.
        }
        lock.lock();
    }
}
