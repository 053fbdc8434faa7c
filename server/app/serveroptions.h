#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "journalsync.h"

// The port and answer wait the server uses when it is told none.
inline constexpr int DefaultPort = 23;
inline constexpr int DefaultAnswerWait = 5;

// What the server program is told on its command line.
struct ServerOptions {
    // Seconds between two autosaves of the dialog tree; 0 turns autosave off.
    int autosaveSeconds = 60;
    // The port to listen on (--port): the port field's starting value. 0, headless only, lets
    // the system choose a free port.
    std::optional<int> port;
    // The answer wait in seconds (--wait): the answer wait field's starting value.
    std::optional<int> answerWait;
    // Where the tree is read and written (--dialogs); otherwise the usual place.
    std::optional<std::string> dialogPath;
    // The most slots one address may hold at once (--per-address); 0: no limit.
    int perAddress = 0;
    // The learn rate to set (--learn-rate): nodes per client per minute, 0 for no limit; kept
    // beside the tree like a change made in the window. nullopt keeps the one kept there.
    std::optional<int> learnRate;
    // Run without a window or a display (--headless).
    bool headless = false;
    // The control socket's path (--control), "off" for none; nullopt: the default place.
    std::optional<std::string> control;
    // When the journal of changes is made durable (--sync always|second|off).
    JournalSync sync = JournalSync::Second;
};

// The outcome of reading the command line: either options to run with, or an exit code with the
// text to print first (--help and --version to standard output, a mistake to standard error).
struct ServerCommandLine {
    ServerOptions options;
    std::optional<int> exitCode;
    QString output;
    QString error;
};

// The largest autosave interval accepted: a year, in seconds.
inline constexpr int MaxAutosaveSeconds = 365 * 24 * 60 * 60;

// Reads the program's arguments (the program's name first). It needs no application object and
// no display, so --help, --version and every mistake are answered before any window exists.
// The toolkit's own options (-platform, -style, -session, ...) are let through for it. A program
// withoutWindow always runs headless and takes --headless as a no-op.
ServerCommandLine parseServerCommandLine(const QStringList& arguments, bool withoutWindow = false);
