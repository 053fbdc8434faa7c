/*
 * Checks how the window picks its starting port and answer wait: a command-line value wins, then a
 * remembered setting, then the defaults of 23 and 5. Each case clears the shared "Parleyvane"
 * settings store and may seed it. It then builds a TForm1 from options and reads both spin boxes
 * and the core's wait. Finally it checks that no settings key was added or changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <QSpinBox>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "PMain.h"

namespace fs = std::filesystem;

// --port and --wait give the settings fields their starting values, in place of the defaults and
// of the values remembered from the last run, without being remembered themselves; the core reads
// the answer wait from the start.
TEST(ServerWindowStartValues, TakeTheCommandLinesPortAndWaitOverRememberedOnes) {
    struct Case {
        const char* name;
        bool remembered;  // port 4000 and wait 9 remembered from an earlier run
        std::optional<int> port;
        std::optional<int> wait;
        int shownPort;
        int shownWait;
    };
    const Case cases[] = {
        {"both given", false, 2323, 12, 2323, 12},
        {"port only", false, 8023, std::nullopt, 8023, 5},
        {"wait only", false, std::nullopt, 1000, 23, 1000},
        {"both given over remembered ones", true, 2323, 12, 2323, 12},
        {"port given, wait remembered", true, 8023, std::nullopt, 8023, 9},
        {"nothing given, both remembered", true, std::nullopt, std::nullopt, 4000, 9},
    };
    const fs::path dir = fs::temp_directory_path() / ("startvalues_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings settings(QStringLiteral("Parleyvane"), QStringLiteral("Parleyvane"));
        // Clearing first keeps each case free of what earlier cases or earlier runs left behind.
        settings.clear();
        if (c.remembered) {
            settings.setValue(QStringLiteral("port"), 4000);
            settings.setValue(QStringLiteral("answerWait"), 9);
        }
        settings.sync();
        // The key list is taken after sync, so a port or wait that the window writes shows up as a
        // difference later.
        const QStringList rememberedBefore = settings.allKeys();

        ServerWindowOptions options;
        options.dialogPath = (dir / "Dialogs.dlg").string();
        // A reported error fails the case instead of opening a box.
        options.reportError = [](const QString& message) { ADD_FAILURE() << message.toStdString(); };
        options.lookupAddress = [] { return std::string("192.0.2.1"); };
        options.autosaveInterval = std::chrono::milliseconds(0);
        options.port = c.port;
        options.answerWait = c.wait;
        TForm1 form(std::move(options));
        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEdit1")->value(), c.shownPort);
        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEdit2")->value(), c.shownWait);
        // The core's wait must match the field, for example 1000 in both for "wait only".
        EXPECT_EQ(form.server().answerWait(), c.shownWait);

        settings.sync();
        // In "port only" the list stays empty, so the given 8023 was not remembered.
        EXPECT_EQ(settings.allKeys(), rememberedBefore);
        if (c.remembered) {
            EXPECT_EQ(settings.value(QStringLiteral("port")).toInt(), 4000);
            EXPECT_EQ(settings.value(QStringLiteral("answerWait")).toInt(), 9);
        }
    }
    fs::remove_all(dir);
}
