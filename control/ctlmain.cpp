// parleyvanectl: operates a running Parleyvane server through its control socket.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "controlclient.h"
#include "controlpaths.h"
#include "controlwire.h"

namespace {

// Printed on -h or --help with exit 0; the exit codes it lists are the ControlExit values.
const char* const Usage =
    "Usage: parleyvanectl [--socket PATH] [--json] COMMAND [ARG...]\n"
    "\n"
    "Operates a running Parleyvane server through its control socket.\n"
    "\n"
    "Options:\n"
    "  --socket PATH  the server's control socket (default: $XDG_RUNTIME_DIR/parleyvane/control\n"
    "                 when it exists, else /run/parleyvane/control)\n"
    "  --json         prints the result as one JSON document\n"
    "  -h, --help     shows this help\n"
    "  -v, --version  shows the version\n"
    "\n"
    "Commands:\n"
    "  status, stats, clients, history NICK, kick NICK, disconnect NICK,\n"
    "  learning [on|off], learn-rate [N], ignore NICK [--for DURATION], unignore NICK, ignored,\n"
    "  block WORD..., unblock WORD..., blocked, learned [--by NICK] [--since WHEN] [--limit N],\n"
    "  forget NICK [--since WHEN] [--dry-run], restore FILE, unanswered [--limit N],\n"
    "  answer QUESTION TEXT, find TEXT [--limit N], delete TEXT [--dry-run], save\n"
    "\n"
    "Exit codes: 0 done; 1 the server refused or found nothing to act on; 2 a usage error;\n"
    "3 no server at the socket; 4 not permitted.\n";

// How long a call may take: a save or a delete in a very large tree takes seconds.
constexpr std::chrono::seconds CallTimeout{60};

// The socket stays unset unless --socket is given, and main then falls back to
// defaultClientSocket.
struct Options {
    std::optional<std::string> socket;
    bool json = false;
    ControlRequest request;
};

// Writes the bytes whole with fwrite, so a NUL inside still goes out; no line end is added.
void print(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

// With --json a compact {"exit","error"} line also goes to stdout for scripts; the message always
// goes to stderr. It returns exit, so the caller returns it as the process's exit code.
int finish(bool json, int exit, const QString& error) {
    if (json) {
        print(stdout,
              QJsonDocument(QJsonObject{{QStringLiteral("exit"), exit}, {QStringLiteral("error"), error}})
                      .toJson(QJsonDocument::Compact) +
                  '\n');
    }
    print(stderr, QByteArray("parleyvanectl: ") + error.toLocal8Bit() + '\n');
    return exit;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    bool haveCommand = false;
    // Until "--" our options are recognised anywhere, even after the command: "find x --json" sets
    // json, and "find -v" prints the version. To pass such words to the server, put "--" first.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded) {
            if (arg == "--") {
                // Passed on: the command's own arguments after it are texts, not options.
                optionsEnded = true;
                // A "--" before the command is dropped; after the command it is kept, so "delete
                // -- --x" sends args ["--", "--x"].
                if (haveCommand) {
                    options.request.args.append(QStringLiteral("--"));
                }
                continue;
            }
            if (arg == "-h" || arg == "--help") {
                std::fputs(Usage, stdout);
                return ControlDone;
            }
            if (arg == "-v" || arg == "--version") {
                std::fputs("parleyvanectl " PARLEYVANE_VERSION "\n", stdout);
                return ControlDone;
            }
            if (arg == "--json") {
                options.json = true;
                continue;
            }
            if (arg == "--socket" || arg.starts_with("--socket=")) {
                // Only the bare form needs a following argument; "--socket=" gives an empty path.
                if (arg == "--socket" && i + 1 >= argc) {
                    return finish(options.json, ControlUsage, QStringLiteral("--socket needs a path."));
                }
                // For the "--socket=PATH" form, substr(9) skips the nine characters "--socket=".
                // The bare form takes the next argument, even when it starts with '-'.
                options.socket = arg == "--socket" ? std::string(argv[++i]) : arg.substr(9);
                continue;
            }
        }
        const QString text = QString::fromLocal8Bit(argv[i]);
        // The first word that is not an option becomes the command. One starting with '-' is
        // refused here, even after "--".
        if (!haveCommand) {
            if (arg.starts_with("-")) {
                return finish(options.json, ControlUsage,
                              QStringLiteral("Unknown option '%1'. Try parleyvanectl --help.").arg(text));
            }
            options.request.command = text;
            haveCommand = true;
        } else {
            options.request.args.append(text);
        }
    }
    if (!haveCommand) {
        return finish(options.json, ControlUsage,
                      QStringLiteral("No command given. Try parleyvanectl --help."));
    }

    // An explicit --socket wins; otherwise the default is worked out from the process environment.
    const std::string path = options.socket.value_or(defaultClientSocket(processEnvironment));
    // The 60 second limit goes in as 60000 milliseconds.
    const ControlCall call = callControl(path, encodeRequest(options.request).toStdString(),
                                         std::chrono::milliseconds(CallTimeout));
    // NotPermitted maps to exit 4; every other outcome that is not Answered maps to 3, with the
    // client's own error text.
    if (call.outcome != ControlCall::Outcome::Answered) {
        return finish(
            options.json,
            call.outcome == ControlCall::Outcome::NotPermitted ? ControlNotPermitted : ControlNoServer,
            QString::fromLocal8Bit(call.error));
    }
    const std::optional<ControlReply> reply =
        decodeReply(QByteArray(call.reply.data(), static_cast<qsizetype>(call.reply.size())));
    // A reply that does not decode counts as no server at all, exit 3, naming the socket path.
    if (!reply) {
        return finish(options.json, ControlNoServer,
                      QStringLiteral("The answer at %1 is not a Parleyvane server's.")
                          .arg(QString::fromLocal8Bit(path)));
    }
    // The server's exit code and error pass through unchanged as ours.
    if (reply->exit != ControlDone) {
        return finish(options.json, reply->exit, reply->error);
    }
    if (options.json) {
        // An array result stays an array; any other value goes through toObject, so a string,
        // number or null prints as an empty object.
        const QJsonDocument document = reply->result.isArray() ? QJsonDocument(reply->result.toArray())
                                                               : QJsonDocument(reply->result.toObject());
        print(stdout, document.toJson(QJsonDocument::Indented));
    } else if (!reply->text.isEmpty()) {
        print(stdout, reply->text.toLocal8Bit() + '\n');
    }
    return ControlDone;
}
