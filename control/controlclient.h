#pragma once

#include <chrono>
#include <string>

// The control program's side of one call: connect, send the request, read the reply line, all
// within one deadline.
struct ControlCall {
    enum class Outcome {
        Answered,
        // Nothing listens at the path, or the server did not answer in time.
        NoServer,
        // The socket's mode keeps this user out.
        NotPermitted,
    };
    Outcome outcome = Outcome::NoServer;
    // The reply line without its line end, once answered.
    std::string reply;
    // Why not, for the one line on standard error.
    std::string error;
};

// Sends request (one line, its line end included) to the socket at path and waits up to timeout
// for the whole reply.
ControlCall callControl(const std::string& path, const std::string& request,
                        std::chrono::milliseconds timeout);
