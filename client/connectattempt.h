#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dialer.h"
#include "filedescriptor.h"

// One connect, name lookup included, on a helper thread of its own, so the window never waits
// for the network. The window hears the outcome through a callback that runs on that thread and
// must only hand it on (a queued call); it can call the attempt off at any time.
class ConnectAttempt {
public:
    // The connected socket, or the failure; neither when the attempt was called off.
    struct Outcome {
        std::shared_ptr<FileDescriptor> socket;
        std::exception_ptr failure;
    };
    using Done = std::function<void(Outcome)>;

    // Starts dialing host:port at once; the attempt ends by limit at the latest.
    ConnectAttempt(std::string host, int port, std::chrono::milliseconds limit, Done done);
    // Calls the attempt off and joins its thread.
    ~ConnectAttempt();

    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    // Makes the attempt end soon, with an empty outcome; safe to call more than once.
    void cancel();

private:
    Dialer m_dialer;
    std::thread m_thread;
};
