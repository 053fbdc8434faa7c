// The built server program as a child process: its command line and how it ends on a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of the program in a folder of its own (a hard link where the file system allows it), so
// its "Dialogs.dlg beside the executable" is a file of the test's.
class ProgramFolder {
public:
    ProgramFolder() {
        const fs::path program = PARLEYVANE_PROGRAM;
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = program.parent_path() / ("exit-test-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::error_code error;
        fs::create_hard_link(program, executable(), error);
        if (error) {
            fs::copy_file(program, executable());
        }
    }
    ~ProgramFolder() { fs::remove_all(m_dir); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    fs::path executable() const { return m_dir / "Parleyvane"; }
    fs::path dialogs() const { return m_dir / "Dialogs.dlg"; }
    fs::path file(const char* name) const { return m_dir / name; }

private:
    fs::path m_dir;
};

// The program running with its output in files; killed at the end if it is still there.
class Child {
public:
    // display: whether the child may reach a display (the offscreen one) or must do without any.
    Child(const ProgramFolder& folder, std::vector<std::string> arguments, bool display)
        : m_out(folder.file("stdout")), m_err(folder.file("stderr")) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("DISPLAY=") &&
                !text.starts_with("WAYLAND_DISPLAY=")) {
                environment.push_back(text);
            }
        }
        // Without a display the toolkit fails at once if anything makes the application object.
        environment.push_back(display ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb");
        arguments.insert(arguments.begin(), folder.executable().string());

        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        m_spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_spawned && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool spawned() const { return m_spawned; }
    pid_t pid() const { return m_pid; }

    // The exit code once the child has ended, or nullopt when it did not end in time or was
    // ended by a signal.
    std::optional<int> exitCode(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return WIFEXITED(*m_status) ? std::optional<int>(WEXITSTATUS(*m_status)) : std::nullopt;
    }
    // True once the child catches all three signals, so one sent now is handled, not fatal.
    bool waitUntilSignalsAreCaught() {
        const unsigned long wanted = (1ul << (SIGTERM - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGHUP - 1));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream status(readFile("/proc/" + std::to_string(m_pid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("SigCgt:") &&
                    (std::stoul(line.substr(7), nullptr, 16) & wanted) == wanted) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = 0;
    bool m_spawned = false;
    std::optional<int> m_status;
};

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
        Child child(folder, c.arguments, false);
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
        Child child(folder, {"--autosave", "0"}, true);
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
    Child child(folder, {"--autosave", "0", "--dialogs", dialogs.string()}, true);
    ASSERT_TRUE(child.spawned());
    ASSERT_TRUE(child.waitUntilSignalsAreCaught());
    const std::string lockHolder = std::to_string(child.pid()) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readFile(gone / "Dialogs.dlg.lock") != lockHolder && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(readFile(gone / "Dialogs.dlg.lock"), lockHolder);
    fs::remove_all(gone);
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
