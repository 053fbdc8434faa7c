#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// One control command's arguments, split into its options and the rest. An option is given as
// "--name", or "--name VALUE" / "--name=VALUE" for one that takes a value; "--" ends the
// options, so a text that begins with "--" can still be given after it.
struct CommandArgs {
    QStringList positional;
    // Every option given, by name without its dashes; a flag's value is empty.
    QHash<QString, QString> options;
    // Why the arguments could not be read; empty when they could.
    QString error;

    bool has(const QString& name) const { return options.contains(name); }

    // Reads args, knowing the command's flags and its options that take a value.
    static CommandArgs parse(const QStringList& args, const QStringList& flags, const QStringList& valued);
};
