/*
 * Turns the program's arguments into a ServerCommandLine without any application object. A
 * QCommandLineParser is set up with the server's options plus the toolkit's own, which are hidden
 * from help, and then each value is checked in turn. The first failure wins: a parse error,
 * --help, --version, a stray positional argument, then each option's range in the order read
 * below. Each of these yields an exit code and the text to print, built by exitWith. Only when
 * every check passes is the filled-in ServerOptions returned with no exit code; options not given
 * keep the struct's defaults.
 */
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
// The toolkit's own -sync (an X11 debugging aid) gives way to --sync, which takes a value.
const char* const ToolkitFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb"};

// Registers each toolkit option so that parse() does not reject it. The value options take their
// argument, so '-style fusion' consumes 'fusion' instead of leaving it as a positional argument,
// which would be refused further down.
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

// The option's value as a whole number from low to high, or nullopt.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    // toInt fails on empty text, on fractions and on values beyond int. So '60' passes, while
    // '1.5', '' and '99999999999' fail the ok test, and '-1' with a low of 0 fails the range test;
    // each of these gives nullopt.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// An outcome that ends the program: the options stay at their defaults, because the caller only
// prints output and error and returns the code.
ServerCommandLine exitWith(int code, QString output, QString error) {
    ServerCommandLine result;
    result.exitCode = code;
    result.output = std::move(output);
    result.error = std::move(error);
    return result;
}

}  // namespace

ServerCommandLine parseServerCommandLine(const QStringList& arguments, bool withoutWindow) {
    // With no arguments at all a fixed name is used; otherwise only the file name of the first
    // argument is kept, so '/usr/bin/x' appears as 'x' in the usage and errors.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("Parleyvane") : QFileInfo(arguments.first()).fileName();

    QCommandLineParser parser;
    // Makes '-port 23' mean '--port 23', as the toolkit's single-dash options expect. As a result
    // '-hv' is read as one unknown option named hv, not as -h and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        withoutWindow ? QStringLiteral("A learning chat bot server, without a window.")
                      : QStringLiteral("A learning chat bot server with an operator window."));
    // Help and version are declared by hand and tested with isSet after parse(), which, unlike
    // process(), needs no application object and prints nothing itself.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    // The option has a default value, so value() would give '60' even when it is unset; the isSet
    // test below keeps the struct's own default instead.
    const QCommandLineOption autosave(
        AutosaveName,
        QStringLiteral("Saves the dialog tree every <seconds> while it has changed (default 60; 0 turns "
                       "autosave off)."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Listens on port <N>, 1 to 65535 (default 23); with --headless, 0 "
                       "lets the system choose a free port."),
        QStringLiteral("N"));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  QStringLiteral("Waits <S> seconds, 1 to 1000, for an answer from a client "
                                                 "(default 5)."),
                                  QStringLiteral("S"));
    const QCommandLineOption perAddress(
        QStringLiteral("per-address"),
        QStringLiteral("Refuses a further connection from an address that already holds <N> of the 100 "
                       "slots, 0 to 100 (default 0: no limit)."),
        QStringLiteral("N"));
    const QCommandLineOption learnRate(
        QStringLiteral("learn-rate"),
        QStringLiteral("Learns at most <N> nodes a minute from each client, 0 to 1000000 (0: no limit); "
                       "kept beside the dialog tree."),
        QStringLiteral("N"));
    const QCommandLineOption dialogs(QStringLiteral("dialogs"),
                                     QStringLiteral("Reads the dialog tree from <FILE> and writes it there."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption sync(
        QStringLiteral("sync"),
        QStringLiteral("Makes each change durable on disk: 'always' before it is answered, 'second' "
                       "within a second (the default), 'off' when the system chooses. A process that "
                       "dies loses nothing in any mode; a power cut may take the last second, or more "
                       "with 'off'."),
        QStringLiteral("mode"), QStringLiteral("second"));
    // Not const, because its flags are changed below for a program without a window.
    QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Runs without a window or display: listens at once, writes the log to standard "
                       "output, and stops, saves and exits on SIGTERM or SIGINT."));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Listens for parleyvanectl at the Unix socket <PATH>, or at none with 'off' (default: "
                       "$RUNTIME_DIRECTORY/control, else $XDG_RUNTIME_DIR/parleyvane/control)."),
        QStringLiteral("PATH"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(autosave);
    parser.addOption(port);
    parser.addOption(wait);
    parser.addOption(perAddress);
    parser.addOption(learnRate);
    parser.addOption(dialogs);
    if (withoutWindow) {
        // Such a program is headless anyway, so --headless is still accepted but left out of the
        // help text.
        headless.setFlags(QCommandLineOption::HiddenFromHelp);
    }
    parser.addOption(sync);
    parser.addOption(headless);
    parser.addOption(control);
    addToolkitOptions(parser);

    // The parser names the program only when an application object exists; name it the same
    // way in either case.
    const auto usage = [&] {
        QString text = parser.helpText();
        // helpText() opens with a usage line whose name comes from the application object.
        // Everything before the first newline is replaced, so the first line reads 'Usage:
        // <program> [options]' with the name derived above.
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: ") + program + QStringLiteral(" [options]"));
        return text;
    };

    // parse() fails on an unknown option or a missing value, such as '--port' given last. Code 2
    // marks a usage mistake here and in every check below.
    if (!parser.parse(arguments)) {
        return exitWith(2, QString(),
                        program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
    }
    // Help is tested before version, so when both are given only the help is printed.
    if (parser.isSet(help)) {
        return exitWith(0, usage(), QString());
    }
    if (parser.isSet(version)) {
        // PARLEYVANE_VERSION has to expand to a string literal, because it is joined to the
        // neighbouring literals by adjacent-literal concatenation.
        return exitWith(0,
                        (withoutWindow ? QStringLiteral("parleyvane-server") : QStringLiteral("Parleyvane")) +
                            QStringLiteral(" " PARLEYVANE_VERSION "\n"),
                        QString());
    }
    // Tested after help and version, so '--help extra' still prints the help. Only the first stray
    // argument is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        return exitWith(2, QString(),
                        program + QStringLiteral(": Unexpected argument '") +
                            parser.positionalArguments().first() + QStringLiteral("'.\n"));
    }

    // Builds the error from the option's first name and its value as given. For example, '--wait
    // 0' gives "<program>: Invalid value for --wait: '0'. Give whole seconds from 1 to 1000."
    const auto invalid = [&](const QCommandLineOption& option, const QString& hint) {
        const QString name = option.names().constFirst();
        return exitWith(2, QString(),
                        program + QStringLiteral(": Invalid value for --") + name + QStringLiteral(": '") +
                            parser.value(option) + QStringLiteral("'. ") + hint + QStringLiteral(".\n"));
    };

    ServerCommandLine result;
    // Decided before --port is read, because running headless widens the port range to include 0.
    result.options.headless = withoutWindow || parser.isSet(headless);
    if (parser.isSet(autosave)) {
        // MaxAutosaveSeconds is 31536000, so '31536001' is refused just as '-5' is.
        const std::optional<int> seconds = wholeNumber(parser.value(autosave), 0, MaxAutosaveSeconds);
        if (!seconds) {
            return invalid(autosave, QStringLiteral("Give whole seconds from 0 (off) to ") +
                                         QString::number(MaxAutosaveSeconds));
        }
        result.options.autosaveSeconds = *seconds;
    }
    if (parser.isSet(port)) {
        // Port 0 is accepted only when headless: '--port 0' without --headless is refused with the
        // hint 'from 1 to 65535'.
        const int lowest = result.options.headless ? 0 : 1;
        result.options.port = wholeNumber(parser.value(port), lowest, 65535);
        if (!result.options.port) {
            return invalid(port, QStringLiteral("Give a port from %1 to 65535").arg(lowest));
        }
    }
    if (parser.isSet(wait)) {
        result.options.answerWait = wholeNumber(parser.value(wait), 1, 1000);
        if (!result.options.answerWait) {
            return invalid(wait, QStringLiteral("Give whole seconds from 1 to 1000"));
        }
    }
    if (parser.isSet(perAddress)) {
        const std::optional<int> limit = wholeNumber(parser.value(perAddress), 0, 100);
        if (!limit) {
            return invalid(perAddress,
                           QStringLiteral("Give a number of connections from 0 (no limit) to 100"));
        }
        result.options.perAddress = *limit;
    }
    // 'second' matches the default and changes nothing. Any other text, such as 'Always', is
    // refused, because the comparison is exact.
    if (parser.isSet(sync)) {
        const QString mode = parser.value(sync);
        if (mode == QStringLiteral("always")) {
            result.options.sync = JournalSync::Always;
        } else if (mode == QStringLiteral("off")) {
            result.options.sync = JournalSync::Off;
        } else if (mode != QStringLiteral("second")) {
            return invalid(sync, QStringLiteral("Give always, second or off"));
        }
    }
    if (parser.isSet(learnRate)) {
        // 0 is kept as a real value meaning no limit, unlike nullopt, which leaves the stored rate
        // as it is.
        result.options.learnRate = wholeNumber(parser.value(learnRate), 0, 1'000'000);
        if (!result.options.learnRate) {
            return invalid(learnRate, QStringLiteral("Give a number of nodes from 0 (no limit) to 1000000"));
        }
    }
    if (parser.isSet(dialogs)) {
        // An empty value, as from '--dialogs=', is refused instead of naming no file.
        if (parser.value(dialogs).isEmpty()) {
            return invalid(dialogs, QStringLiteral("Give the path of a file"));
        }
        // Kept as local 8-bit bytes, the same encoding the arguments were decoded from when the
        // list was built.
        result.options.dialogPath = parser.value(dialogs).toLocal8Bit().toStdString();
    }
    if (parser.isSet(control)) {
        if (parser.value(control).isEmpty()) {
            return invalid(control, QStringLiteral("Give the path of a socket, or off"));
        }
        // 'off' is stored as given; here the text is only checked for being empty.
        result.options.control = parser.value(control).toLocal8Bit().toStdString();
    }
    return result;
}
