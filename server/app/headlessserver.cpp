#include "headlessserver.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "chatserver.h"
#include "consoleevents.h"
#include "controlservice.h"
#include "dialoglocation.h"
#include "serverexit.h"
#include "servicenotifier.h"
#include "signalwatcher.h"
#include "treestore.h"

namespace {

// What a service manager's status shows.
std::string statusText(const ChatServer::Overview& overview) {
    return "Listening on port " + std::to_string(overview.port) + "; " + std::to_string(overview.clients) +
           (overview.clients == 1 ? " client" : " clients");
}

// Test seam: with PARLEYVANE_TEST_HOLD_LOCK_MS=N, the third passing health check starts a thread
// that holds the server lock for N ms, as a stuck server would.
class LockHolder {
public:
    LockHolder() {
        const char* const value = std::getenv("PARLEYVANE_TEST_HOLD_LOCK_MS");
        m_holdMs = value != nullptr ? std::atoi(value) : 0;
    }
    ~LockHolder() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Called on every passing check, from the checking thread alone.
    void checkPassed(ChatServer& server) {
        if (m_holdMs > 0 && ++m_passed == 3) {
            m_thread = std::thread([&server, ms = m_holdMs] {
                server.withTree(
                    [ms](DialogTree&) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
            });
        }
    }

private:
    int m_holdMs = 0;
    int m_passed = 0;
    std::thread m_thread;
};

}  // namespace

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
    server.store().setSync(options.sync);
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

    ControlService control(server, QStringLiteral(PARLEYVANE_VERSION));
    control.start(options.control);
    server.store().startAutosave(std::chrono::seconds(options.autosaveSeconds));

    LockHolder lockHolder;
    ServiceNotifier notifier([&](std::chrono::milliseconds wait) -> std::optional<std::string> {
        if (!server.lockWithin(wait)) {
            return std::nullopt;
        }
        std::string status = statusText(server.overview());
        lockHolder.checkPassed(server);
        return status;
    });
    notifier.ready(statusText(server.overview()));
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
        notifier.stopping();
        const int code = stopAndSave(server, std::cerr);
        if (code == 0) {
            server.addLogLine(": Stopped; the dialog tree is saved");
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
