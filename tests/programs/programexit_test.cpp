// The built server program as a child process: its command line and how it ends on a signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "childprogram.h"

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

TEST(ServerProgram, CommandLineIsAnsweredWithoutADisplay) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        const char* out;  // the start of standard output
        const char* err;  // the start of standard error
    };
    const Case cases[] = {
        {"--help", {"--help"}, 0, "Usage: Parleyvane [options]\n", ""},
        {"--version", {"--version"}, 0, "Parleyvane 0.1\n", ""},
        {"bad autosave",
         {"--autosave", "often"},
         2,
         "",
         "Parleyvane: Invalid value for --autosave: 'often'."},
        {"negative autosave", {"--autosave=-5"}, 2, "", "Parleyvane: Invalid value for --autosave: '-5'."},
        {"unknown option", {"--colour"}, 2, "", "Parleyvane: Unknown option 'colour'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder folder;
        ChildProgram child(folder, c.arguments, false);
        ASSERT_TRUE(child.spawned());
        EXPECT_EQ(child.exitCode(), c.code) << child.err();
        EXPECT_TRUE(child.out().starts_with(c.out)) << child.out();
        EXPECT_TRUE(child.err().starts_with(c.err)) << child.err();
        EXPECT_FALSE(fs::exists(folder.dialogs()));
    }
}

TEST(ServerProgram, EachSignalSavesAndExitsZero) {
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder folder;
        ChildProgram child(folder, {"--autosave", "0"}, true);
        ASSERT_TRUE(child.spawned());
        ASSERT_TRUE(child.waitUntilSignalsAreCaught());
        ::kill(child.pid(), c.number);
        EXPECT_EQ(child.exitCode(), 0) << child.err();
        // Started without a file: the save writes the new tree, as a close would.
        EXPECT_EQ(readFile(folder.dialogs()), "Root\r\n");
    }
}

// The tree's folder goes away once the program has the file: the save at the signal fails. (The
// program reads no file either way, so its start shows no error.)
TEST(ServerProgram, FailedSaveOnASignalGivesTheReasonAndANonZeroExit) {
    const ProgramFolder folder;
    const fs::path gone = folder.file("gone");
    fs::create_directory(gone);
    const fs::path dialogs = gone / "Dialogs.dlg";
    ChildProgram child(folder, {"--autosave", "0", "--dialogs", dialogs.string()}, true);
    ASSERT_TRUE(child.spawned());
    ASSERT_TRUE(child.waitUntilSignalsAreCaught());
    const std::string lockHolder = std::to_string(child.pid()) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readFile(gone / "Dialogs.dlg.lock") != lockHolder && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(readFile(gone / "Dialogs.dlg.lock"), lockHolder);
    // The program may still be making its other files beside the tree (the journal), and a file
    // made during the removal leaves the folder behind: remove until it is gone.
    std::error_code error;
    while (fs::exists(gone) && std::chrono::steady_clock::now() < deadline) {
        fs::remove_all(gone, error);
    }
    ASSERT_FALSE(fs::exists(gone));
    ::kill(child.pid(), SIGTERM);
    const std::optional<int> code = child.exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_NE(
        child.err().find("Cannot create file \"" + dialogs.string() + "\". No such file or directory\n"),
        std::string::npos)
        << child.err();
}

}  // namespace
