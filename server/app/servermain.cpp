#include "servermain.h"

#include <QStringList>
#include <cstdio>
#include <optional>

#include "headlessserver.h"

namespace {

QStringList argumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

}  // namespace

namespace {

// Prints the command line's answer, if it has one, and gives its exit code.
std::optional<int> answerCommandLine(const ServerCommandLine& commandLine) {
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
    }
    return commandLine.exitCode;
}

}  // namespace

int headlessMain(int argc, char** argv) {
    const ServerCommandLine commandLine = parseServerCommandLine(argumentList(argc, argv), true);
    if (const std::optional<int> code = answerCommandLine(commandLine)) {
        return *code;
    }
    return runHeadless(argc, argv, commandLine.options);
}

int serverMain(int argc, char** argv,
               const std::function<int(int&, char**, const ServerOptions&)>& runWindow) {
    const ServerCommandLine commandLine = parseServerCommandLine(argumentList(argc, argv));
    if (const std::optional<int> code = answerCommandLine(commandLine)) {
        return *code;
    }
    // Without a window only a QCoreApplication is made, so no platform plugin and no display.
    if (commandLine.options.headless) {
        return runHeadless(argc, argv, commandLine.options);
    }
    return runWindow(argc, argv, commandLine.options);
}
