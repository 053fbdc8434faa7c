#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

#include "commandargs.h"
#include "controlwire.h"

class ChatServer;

// The control socket's commands: each is one small function that reads its arguments, calls the
// core's operator API (the same functions the window uses) and builds the reply: the exit code,
// a JSON result and the readable text. Peers' texts in the readable text have their control
// bytes made visible, so nothing a client said can drive the operator's terminal.
class ControlCommands {
public:
    // version: the program's; the uptime counts from now.
    ControlCommands(ChatServer& server, QString version);

    // Answers one request line: the reply line to send back. Never throws.
    std::string handle(const std::string& line);
    // Answers one request.
    ControlReply run(const ControlRequest& request);

    // The command names, in the order the help lists them.
    QStringList names() const;

private:
    using Handler = ControlReply (ControlCommands::*)(const CommandArgs&);
    struct Command {
        QString name;
        // "NICK", "TEXT [--limit N]"...: the usage after the name.
        QString usage;
        int minPositional = 0;
        int maxPositional = 0;
        QStringList flags;
        QStringList valued;
        Handler handler = nullptr;
    };

    ControlReply status(const CommandArgs& args);
    ControlReply stats(const CommandArgs& args);
    ControlReply clients(const CommandArgs& args);
    ControlReply history(const CommandArgs& args);
    ControlReply kick(const CommandArgs& args);
    ControlReply disconnect(const CommandArgs& args);
    ControlReply find(const CommandArgs& args);
    ControlReply remove(const CommandArgs& args);
    ControlReply save(const CommandArgs& args);
    ControlReply learning(const CommandArgs& args);
    ControlReply learnRate(const CommandArgs& args);
    ControlReply ignore(const CommandArgs& args);
    ControlReply unignore(const CommandArgs& args);
    ControlReply ignored(const CommandArgs& args);
    ControlReply block(const CommandArgs& args);
    ControlReply unblock(const CommandArgs& args);
    ControlReply blocked(const CommandArgs& args);
    ControlReply learned(const CommandArgs& args);
    ControlReply forget(const CommandArgs& args);
    ControlReply restore(const CommandArgs& args);
    ControlReply unanswered(const CommandArgs& args);
    ControlReply answer(const CommandArgs& args);

    ChatServer& m_server;
    const QString m_version;
    const std::chrono::steady_clock::time_point m_started;
    std::vector<Command> m_commands;
};
