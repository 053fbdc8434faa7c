/*
 * Parses the arguments with only the help and version options declared and turns a set option into
 * the text to print. Help is checked first, so it wins when both are given. Any other option is
 * let pass, and a run with neither gives nullopt.
 */
#include "clientcommandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

std::optional<QString> clientCommandLineText(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Chat client for a Parleyvane bot: type the server's address, the port and a "
                       "nickname,\nthen Connect, and Send what you want to say."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    // Options it does not know are the toolkit's (-style, -platform, ...): it reads them itself.
    parser.parse(arguments);

    if (parser.isSet(help)) {
        const QString program = arguments.isEmpty() ? QStringLiteral("ParleyvaneClient")
                                                    : QFileInfo(arguments.first()).fileName();
        // The parser names the program only when an application object exists.
        QString text = parser.helpText();
        // Replaces everything before the first line end with a usage line naming the program by
        // its file name, so "/usr/bin/ParleyvaneClient" gives "Usage: ParleyvaneClient [options]".
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: ") + program + QStringLiteral(" [options]"));
        return text;
    }
    if (parser.isSet(version)) {
        // PARLEYVANE_VERSION must be a string literal, joined to the name at compile time.
        return QStringLiteral("ParleyvaneClient " PARLEYVANE_VERSION "\n");
    }
    return std::nullopt;
}
