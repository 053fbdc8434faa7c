/*
 * Ties the commands and the listener to one server. The listener's handler forwards each request
 * line to ControlCommands::handle, and its log lines go to the server log. Its two canned replies
 * are failure replies encoded once here. start() picks the path from the option or the
 * environment, opens the listener and logs the outcome; m_path is set only when the listener is
 * listening.
 */
#include "controlservice.h"

#include <exception>
#include <filesystem>

#include "chatserver.h"

namespace {

// Gives a failure reply as one wire line, newline included, ready to send as it is.
std::string replyLine(int exit, const QString& error) {
    return encodeReply(failureReply(exit, error)).toStdString();
}

}  // namespace

ControlService::ControlService(ChatServer& server, QString version)
    : m_server(server),
      m_commands(server, std::move(version)),
      m_listener(
          [this](const std::string& line) { return m_commands.handle(line); },
          {replyLine(ControlNotPermitted,
                     QStringLiteral("Only the server's own user and root may use its control socket.")),
           replyLine(ControlUsage, QStringLiteral("The request is too large."))},
          [this](const std::string& text) { m_server.addLogLine(text); }) {}

void ControlService::start(const std::optional<std::string>& option, const Environment& environment) {
    if (option && *option == "off") {
        m_server.addLogLine(": The control socket is off (--control off).");
        return;
    }
    std::string path;
    if (option) {
        std::error_code error;
        // A relative option is made absolute against the working directory and normalized, so
        // "./a/../ctl" in /srv becomes "/srv/ctl". If that fails, the option is used as given.
        const std::filesystem::path absolute = std::filesystem::absolute(*option, error);
        path = error ? *option : absolute.lexically_normal().string();
    } else if (const std::optional<std::string> found = defaultServerSocket(environment)) {
        path = *found;
    } else {
        m_server.addLogLine(
            ": No control socket: neither RUNTIME_DIRECTORY nor XDG_RUNTIME_DIR is set (--control PATH names "
            "one).");
        return;
    }
    try {
        switch (m_listener.open(path)) {
            case ControlListener::Opened::InUse:
                m_server.addLogLine(": No control socket: another server is listening at " + path + ".");
                return;
            case ControlListener::Opened::ReplacedStale:
                m_server.addLogLine(": Control socket: " + path +
                                    " (a stale socket file there was replaced)");
                break;
            case ControlListener::Opened::Fresh:
                m_server.addLogLine(": Control socket: " + path);
                break;
        }
        m_path = path;
    } catch (const std::exception& error) {
        m_server.addLogLine(": No control socket at " + path + ": " + error.what());
    }
}
