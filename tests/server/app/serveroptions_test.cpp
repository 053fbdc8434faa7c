/*
 * Checks that parseServerCommandLine turns an argument list, headed by a program path as in argv,
 * into options or a refusal. Each table row expects either parsed values with no exit code and an
 * empty error, or exit code 2 with an error message. Help and version requests put their text in
 * the output, with exit code 0 and no error.
 */
#include "serveroptions.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ServerCommandLine, ReadsTheAutosaveIntervalOrRefusesIt) {
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<int> autosave;  // nullopt: refused with exit code 2
        const char* error;            // part of what is printed on standard error
    };
    // The rows mark the accepted range: 0 and 31536000 pass, while 31536001 and a number past the
    // int range are refused. Signs, fractions, empty text, unknown options and stray words are
    // refused too. With no option the interval is 60. Toolkit options such as -platform, -reverse
    // and -session pass without changing the result.
    const Case cases[] = {
        {"nothing", {}, 60, ""},
        {"seconds", {"--autosave", "5"}, 5, ""},
        {"with equals", {"--autosave=120"}, 120, ""},
        {"zero turns it off", {"--autosave", "0"}, 0, ""},
        {"a year", {"--autosave", "31536000"}, 31536000, ""},
        {"negative", {"--autosave", "-1"}, std::nullopt, "Invalid value for --autosave: '-1'"},
        {"not a number", {"--autosave", "soon"}, std::nullopt, "Invalid value for --autosave: 'soon'"},
        {"fraction", {"--autosave", "1.5"}, std::nullopt, "Invalid value for --autosave: '1.5'"},
        {"too large", {"--autosave", "31536001"}, std::nullopt, "Invalid value for --autosave"},
        {"overflow", {"--autosave", "99999999999"}, std::nullopt, "Invalid value for --autosave"},
        {"empty", {"--autosave="}, std::nullopt, "Invalid value for --autosave: ''"},
        {"missing value", {"--autosave"}, std::nullopt, "Missing value after '--autosave'."},
        {"unknown option", {"--autosafe", "5"}, std::nullopt, "Unknown option 'autosafe'."},
        {"stray argument", {"Dialogs.dlg"}, std::nullopt, "Unexpected argument 'Dialogs.dlg'."},
        {"toolkit options pass", {"-platform", "offscreen", "-reverse", "--autosave", "7"}, 7, ""},
        {"session restart", {"-session", "1234_5"}, 60, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first entry stands for the program itself and is never read as a stray argument: the
        // "nothing" row passes only it and must be accepted.
        const ServerCommandLine line =
            parseServerCommandLine(QStringList{"/usr/bin/Parleyvane"} + c.arguments);
        // No row here asks for help or version, so the output stays empty whether the line is
        // accepted or refused.
        EXPECT_TRUE(line.output.isEmpty());
        if (c.autosave) {
            // An accepted line leaves exitCode false (unset or zero); only a refusal sets it,
            // always to 2.
            EXPECT_FALSE(line.exitCode);
            EXPECT_EQ(line.options.autosaveSeconds, *c.autosave);
            EXPECT_TRUE(line.error.isEmpty());
        } else {
            EXPECT_EQ(line.exitCode, 2);
            // The middle of the message is matched only in part, so text after the quoted value
            // does not fail a row. The prefix and the trailing newline are checked exactly.
            EXPECT_TRUE(line.error.startsWith("Parleyvane: ")) << line.error.toStdString();
            EXPECT_TRUE(line.error.contains(c.error)) << line.error.toStdString();
            EXPECT_TRUE(line.error.endsWith('\n'));
        }
    }
}

TEST(ServerCommandLine, ReadsTheSyncModeOrRefusesIt) {
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<JournalSync> sync;  // nullopt: refused with exit code 2
        const char* error;
    };
    // Modes match case-sensitively ("Off" is refused), Second is the default, and --headless
    // beside --sync leaves the mode alone.
    const Case cases[] = {
        {"nothing", {}, JournalSync::Second, ""},
        {"always", {"--sync", "always"}, JournalSync::Always, ""},
        {"second", {"--sync", "second"}, JournalSync::Second, ""},
        {"off, with equals", {"--sync=off"}, JournalSync::Off, ""},
        {"headless too", {"--headless", "--sync", "off"}, JournalSync::Off, ""},
        {"unknown mode", {"--sync", "sometimes"}, std::nullopt, "Invalid value for --sync: 'sometimes'"},
        {"upper case", {"--sync", "Off"}, std::nullopt, "Invalid value for --sync: 'Off'"},
        {"missing value", {"--sync"}, std::nullopt, "Missing value after '--sync'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerCommandLine line = parseServerCommandLine(QStringList{"Parleyvane"} + c.arguments);
        if (c.sync) {
            EXPECT_FALSE(line.exitCode);
            EXPECT_EQ(line.options.sync, *c.sync);
        } else {
            EXPECT_EQ(line.exitCode, 2);
            EXPECT_TRUE(line.error.contains(c.error)) << line.error.toStdString();
        }
    }
}

TEST(ServerCommandLine, HelpAndVersionGoToStandardOutput) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* output;
    };
    // Help wins over a bad value earlier on the line: that row still expects exit 0 and an empty
    // error, so the invalid --autosave must not produce a refusal first.
    const Case cases[] = {
        {"--help", {"--help"}, "Usage: Parleyvane [options]"},
        {"-h", {"-h"}, "--autosave <seconds>"},
        {"help wins over a bad value", {"--autosave", "x", "--help"}, "Usage: Parleyvane"},
        {"--version", {"--version"}, "Parleyvane 0.1\n"},
        {"-v", {"-v"}, "Parleyvane 0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerCommandLine line = parseServerCommandLine(QStringList{"./Parleyvane"} + c.arguments);
        EXPECT_EQ(line.exitCode, 0);
        EXPECT_TRUE(line.output.contains(c.output)) << line.output.toStdString();
        EXPECT_TRUE(line.error.isEmpty());
    }
    // The toolkit's own options stay out of the help.
    EXPECT_FALSE(parseServerCommandLine({"Parleyvane", "--help"}).output.contains("platform"));
}

}  // namespace
