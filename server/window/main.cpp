#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <memory>

#include "PMain.h"
#include "controlservice.h"
#include "dialoglocation.h"
#include "servermain.h"
#include "serveroptions.h"
#include "signalwatcher.h"
#include "treestore.h"

namespace {

// The server with its window, once the command line has asked for it.
int runWindow(int& argc, char** argv, const ServerOptions& commandLine) {
    QApplication app(argc, argv);
    SignalWatcher signalWatcher;
    const DialogLocation location = locateDialogFile(commandLine.dialogPath, currentDialogPlaces());
    ServerWindowOptions options;
    options.autosaveInterval = std::chrono::seconds(commandLine.autosaveSeconds);
    options.dialogPath = location.path;
    options.port = commandLine.port;
    options.answerWait = commandLine.answerWait;
    options.perAddress = commandLine.perAddress;
    options.sync = commandLine.sync;
    options.learnRate = commandLine.learnRate;
    std::unique_ptr<TForm1> window;
    try {
        window = std::make_unique<TForm1>(std::move(options));
    } catch (const TreeFileInUse& error) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Parleyvane"),
                        QString::fromLocal8Bit(error.what()));
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }
    TForm1& form = *window;
    for (const std::string& text : location.logTexts) {
        form.addLogLine(text);
    }
    // parleyvanectl reaches the window's server as it reaches a headless one.
    ControlService control(form.server(), QStringLiteral(PARLEYVANE_VERSION));
    control.start(commandLine.control);

    // A signal (SIGHUP too, as for any program with a window): stop, save and leave with the
    // save's outcome. A Stop the operator started is let finish first.
    bool ending = false;
    QObject::connect(&signalWatcher, &SignalWatcher::signalled, &form, [&] {
        if (ending) {
            return;
        }
        ending = true;
        const int code = form.endSession();
        QTimer::singleShot(0, &app, [code] { QCoreApplication::exit(code); });
    });
    // The session manager asks for the work to be saved before the desktop session ends, and may
    // still cancel the end: save, but go on serving.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&](QSessionManager&) { form.saveForSession(); });

    form.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    return serverMain(argc, argv, runWindow);
}
