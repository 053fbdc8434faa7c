#include "serveroptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace {

const QString AutosaveName = QStringLiteral("autosave");

// The window toolkit reads these itself when the application object is made; the parser only
// has to accept them. A session manager restarts a program with -session, for instance.
const char* const ToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "title"};
const char* const ToolkitFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void addToolkitOptions(QCommandLineParser& parser) {
    for (const char* name : ToolkitValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : ToolkitFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

ServerCommandLine exitWith(int code, QString output, QString error) {
    ServerCommandLine result;
    result.exitCode = code;
    result.output = std::move(output);
    result.error = std::move(error);
    return result;
}

}  // namespace

ServerCommandLine parseServerCommandLine(const QStringList& arguments) {
    const QString program =
        arguments.isEmpty() ? QStringLiteral("Parleyvane") : QFileInfo(arguments.first()).fileName();

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("A learning chat bot server with an operator window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    const QCommandLineOption autosave(
        AutosaveName,
        QStringLiteral("Saves the dialog tree every <seconds> while it has changed (default 60; 0 turns "
                       "autosave off)."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(autosave);
    addToolkitOptions(parser);

    // The parser names the program only when an application object exists; name it the same
    // way in either case.
    const auto usage = [&] {
        QString text = parser.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: ") + program + QStringLiteral(" [options]"));
        return text;
    };

    if (!parser.parse(arguments)) {
        return exitWith(2, QString(),
                        program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
    }
    if (parser.isSet(help)) {
        return exitWith(0, usage(), QString());
    }
    if (parser.isSet(version)) {
        return exitWith(0, QStringLiteral("Parleyvane " PARLEYVANE_VERSION "\n"), QString());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return exitWith(2, QString(),
                        program + QStringLiteral(": Unexpected argument '") +
                            parser.positionalArguments().first() + QStringLiteral("'.\n"));
    }

    ServerCommandLine result;
    if (parser.isSet(autosave)) {
        const QString text = parser.value(autosave);
        bool ok = false;
        const int seconds = text.toInt(&ok);
        if (!ok || seconds < 0 || seconds > MaxAutosaveSeconds) {
            return exitWith(2, QString(),
                            program + QStringLiteral(": Invalid value for --autosave: '") + text +
                                QStringLiteral("'. Give whole seconds from 0 (off) to ") +
                                QString::number(MaxAutosaveSeconds) + QStringLiteral(".\n"));
        }
        result.options.autosaveSeconds = seconds;
    }
    return result;
}
