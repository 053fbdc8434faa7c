/*
 * Sorts each argument into the positional list or the option table, stopping at the first one it
 * cannot read and leaving the reason in error.
 */
#include "commandargs.h"

CommandArgs CommandArgs::parse(const QStringList& args, const QStringList& flags, const QStringList& valued) {
    CommandArgs parsed;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (optionsEnded || !arg.startsWith(QStringLiteral("--"))) {
            parsed.positional.append(arg);
            continue;
        }
        if (arg == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // The name sits between the dashes and any "=": for "--limit=5", equals is 7 and mid(2, 5)
        // gives "limit".
        const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
        // A flag given with "=value" is not taken as a flag here and, unless it also takes a
        // value, is refused as unknown.
        if (flags.contains(name) && equals < 0) {
            parsed.options.insert(name, QString());
        } else if (valued.contains(name)) {
            if (equals >= 0) {
                parsed.options.insert(name, arg.mid(equals + 1));
            } else if (i + 1 < args.size()) {
                parsed.options.insert(name, args[++i]);
            } else {
                parsed.error = QStringLiteral("--%1 needs a value.").arg(name);
                return parsed;
            }
        } else {
            parsed.error = QStringLiteral("Unknown option '%1'.").arg(arg);
            return parsed;
        }
    }
    return parsed;
}
