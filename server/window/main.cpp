#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "PMain.h"
#include "dialoglocation.h"
#include "headlessserver.h"
#include "serveroptions.h"
#include "signalwatcher.h"
#include "treestore.h"

namespace {

QStringList argumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before the application object exists, so --help, --version and mistakes need no display.
    const ServerCommandLine commandLine = parseServerCommandLine(argumentList(argc, argv));
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        return *commandLine.exitCode;
    }

    // Without a window only a QCoreApplication is made, so no platform plugin and no display.
    if (commandLine.options.headless) {
        return runHeadless(argc, argv, commandLine.options);
    }

    QApplication app(argc, argv);
    SignalWatcher signalWatcher;
    const DialogLocation location = locateDialogFile(commandLine.options.dialogPath, currentDialogPlaces());
    ServerWindowOptions options;
    options.autosaveInterval = std::chrono::seconds(commandLine.options.autosaveSeconds);
    options.dialogPath = location.path;
    options.port = commandLine.options.port;
    options.answerWait = commandLine.options.answerWait;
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

    // A signal or the end of the desktop session: stop, save and leave with the save's outcome.
    bool ending = false;
    const auto endSession = [&] {
        if (ending) {
            return;
        }
        ending = true;
        const int code = form.endSession();
        QTimer::singleShot(0, &app, [code] { QCoreApplication::exit(code); });
    };
    QObject::connect(&signalWatcher, &SignalWatcher::signalled, &form, endSession);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&](QSessionManager&) { endSession(); });

    form.show();
    return app.exec();
}
