#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the server program is told on its command line.
struct ServerOptions {
    // Seconds between two autosaves of the dialog tree; 0 turns autosave off.
    int autosaveSeconds = 60;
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
// The toolkit's own options (-platform, -style, -session, ...) are let through for it.
ServerCommandLine parseServerCommandLine(const QStringList& arguments);
