#include "headlessserver.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "chatserver.h"
#include "consoleevents.h"
#include "dialoglocation.h"
#include "serverexit.h"
#include "signalwatcher.h"
#include "treestore.h"

int runHeadless(int& argc, char** argv, const ServerOptions& options) {
    QCoreApplication app(argc, argv);
    // From here on SIGTERM and SIGINT reach the event loop instead of ending the process.
    SignalWatcher signalWatcher;
    // A reader of the output that goes away must not end the server: the log is lost, the chat
    // goes on.
    std::signal(SIGPIPE, SIG_IGN);

    ConsoleEvents events(STDOUT_FILENO);
    ChatServer server(events, clockSeed());
    const DialogLocation location = locateDialogFile(options.dialogPath, currentDialogPlaces());
    for (const std::string& text : location.logTexts) {
        server.addLogLine(text);
    }
    try {
        server.store().open(location.path);
    } catch (const TreeFileInUse& error) {
        events.flush();
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        // A lock file that cannot be made: saving will fail as well, and says so at the stop.
        server.addLogLine(std::string(": ") + error.what());
    }
    try {
        server.store().load();
    } catch (const std::exception& error) {
        // As in the window: the reason is shown and the server goes on with what was read.
        server.addLogLine(std::string(": ") + error.what());
    }
    server.setAnswerWait(options.answerWait.value_or(DefaultAnswerWait));
    server.setPerAddressLimit(options.perAddress);
    if (options.learnRate) {
        server.learning().setLearnRate(*options.learnRate);
    }
    try {
        server.start(static_cast<std::uint16_t>(options.port.value_or(DefaultPort)));
    } catch (const std::exception& error) {
        events.flush();
        std::cerr << error.what() << std::endl;
        return 1;
    }
    server.addLogLine(": Listening on port " + std::to_string(server.port()));

    server.store().startAutosave(std::chrono::seconds(options.autosaveSeconds));
    bool ending = false;
    QObject::connect(&signalWatcher, &SignalWatcher::signalled, &app, [&](int signalNumber) {
        // A signal while the server is being stopped changes nothing: that stop finishes, saves
        // and ends the program.
        if (ending) {
            return;
        }
        // As daemons do, SIGHUP does not end the service: it writes what was learned and goes on.
        if (signalNumber == SIGHUP) {
            saveWhileServing(server, "SIGHUP");
            return;
        }
        ending = true;
        const int code = stopAndSave(server, std::cerr);
        if (code == 0) {
            server.addLogLine(": Stopped; the dialog tree is saved");
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
