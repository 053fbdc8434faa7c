#include <gtest/gtest.h>

#include <QSpinBox>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "PMain.h"

namespace fs = std::filesystem;

// --port and --wait give the settings fields their starting values; the core reads the answer wait
// from the start.
TEST(ServerWindowStartValues, TakeTheCommandLinesPortAndWait) {
    struct Case {
        const char* name;
        std::optional<int> port;
        std::optional<int> wait;
        int shownPort;
        int shownWait;
    };
    const Case cases[] = {
        {"both given", 2323, 12, 2323, 12},
        {"port only", 8023, std::nullopt, 8023, 5},
        {"wait only", std::nullopt, 1000, 23, 1000},
    };
    const fs::path dir = fs::temp_directory_path() / ("startvalues_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerWindowOptions options;
        options.dialogPath = (dir / "Dialogs.dlg").string();
        options.reportError = [](const QString& message) { ADD_FAILURE() << message.toStdString(); };
        options.lookupAddress = [] { return std::string("192.0.2.1"); };
        options.autosaveInterval = std::chrono::milliseconds(0);
        options.port = c.port;
        options.answerWait = c.wait;
        TForm1 form(std::move(options));
        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEdit1")->value(), c.shownPort);
        EXPECT_EQ(form.findChild<QSpinBox*>("SpinEdit2")->value(), c.shownWait);
        EXPECT_EQ(form.server().answerWait(), c.shownWait);
    }
    fs::remove_all(dir);
}
