#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Reads the client's arguments (the program's name first) before any application object exists,
// so --help and --version need no display. Gives the text to print on standard output before
// ending, or nullopt when the window is to open; every other argument is left to the toolkit.
std::optional<QString> clientCommandLineText(const QStringList& arguments);
