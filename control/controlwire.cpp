/*
 * Encodes and decodes the control protocol's messages, each as one compact JSON object on one
 * line. Compact output escapes any newline inside strings, so the trailing '\n' alone ends a
 * message and the listener can split lines on it.
 */
#include "controlwire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray encodeRequest(const ControlRequest& request) {
    const QJsonObject object{{QStringLiteral("command"), request.command},
                             {QStringLiteral("args"), QJsonArray::fromStringList(request.args)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ControlRequest> decodeRequest(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue command = object.value(QStringLiteral("command"));
    const QJsonValue args = object.value(QStringLiteral("args"));
    // args may be missing, which gives an empty list. Any other non-array type, or a single
    // non-string element, rejects the whole request.
    if (!command.isString() || !(args.isArray() || args.isUndefined())) {
        return std::nullopt;
    }
    ControlRequest request;
    request.command = command.toString();
    for (const QJsonValue& arg : args.toArray()) {
        if (!arg.isString()) {
            return std::nullopt;
        }
        request.args.append(arg.toString());
    }
    return request;
}

QByteArray encodeReply(const ControlReply& reply) {
    const QJsonObject object{{QStringLiteral("exit"), reply.exit},
                             {QStringLiteral("error"), reply.error},
                             {QStringLiteral("result"), reply.result},
                             {QStringLiteral("text"), reply.text}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ControlReply> decodeReply(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue exit = object.value(QStringLiteral("exit"));
    // Only exit is required and it must be a number; toInt turns 2.0 into 2. A missing error or
    // text becomes an empty string, and a missing result stays undefined.
    if (!exit.isDouble()) {
        return std::nullopt;
    }
    ControlReply reply;
    reply.exit = exit.toInt();
    reply.error = object.value(QStringLiteral("error")).toString();
    reply.result = object.value(QStringLiteral("result"));
    reply.text = object.value(QStringLiteral("text")).toString();
    return reply;
}

// result and text keep their defaults; only the exit code and the message are set.
ControlReply failureReply(int exit, const QString& error) {
    ControlReply reply;
    reply.exit = exit;
    reply.error = error;
    return reply;
}
