#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// What passes over the control socket: one JSON object on one line each way.
//   request: {"command": "find", "args": ["hello", "--limit", "5"]}
//   reply:   {"exit": 0, "error": "", "result": <JSON>, "text": "what a person reads"}
// The commands and their arguments are known to the server alone; the control program only
// carries them and shows the reply, so a command acts the same whoever asks.
// Texts are the server's bytes in the locale's encoding, as the window shows them.

// The exit codes of the control program, which the reply carries.
enum ControlExit : int {
    ControlDone = 0,
    // The server refused, or found nothing to act on.
    ControlRefused = 1,
    ControlUsage = 2,
    ControlNoServer = 3,
    ControlNotPermitted = 4,
};

struct ControlRequest {
    QString command;
    QStringList args;
};

struct ControlReply {
    int exit = ControlDone;
    QString error;
    QJsonValue result;
    QString text;
};

// The request line, its line end included.
QByteArray encodeRequest(const ControlRequest& request);
// The request in a line (without its line end); nullopt when it is not one.
std::optional<ControlRequest> decodeRequest(const QByteArray& line);

// The reply line, its line end included.
QByteArray encodeReply(const ControlReply& reply);
// The reply in a line; nullopt when it is not one.
std::optional<ControlReply> decodeReply(const QByteArray& line);

// A reply for a failure: no result, no text.
ControlReply failureReply(int exit, const QString& error);
