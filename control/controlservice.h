#pragma once

#include <QString>
#include <optional>
#include <string>

#include "controlcommands.h"
#include "controllistener.h"
#include "controlpaths.h"

class ChatServer;

// The control socket of one server program, window or headless: the listener, the commands
// behind it, and the choice of its path, each outcome logged.
class ControlService {
public:
    ControlService(ChatServer& server, QString version);

    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    // Opens the socket that option names ("off", a path), or by default the one the environment
    // gives, and logs where it listens, or why there is none. The server runs on either way.
    void start(const std::optional<std::string>& option, const Environment& environment = processEnvironment);
    // Where it listens; empty while it does not.
    const std::string& path() const { return m_path; }

private:
    ChatServer& m_server;
    ControlCommands m_commands;
    // Declared after the commands, so it stops calling them before they go.
    ControlListener m_listener;
    std::string m_path;
};
