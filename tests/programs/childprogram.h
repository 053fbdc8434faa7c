#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programfolder.h"

extern char** environ;

// The program running with its output in files; killed at the end if it is still there.
class ChildProgram {
public:
    // display: whether the child may reach a display (the offscreen one) or must do without any.
    ChildProgram(const ProgramFolder& folder, std::vector<std::string> arguments, bool display)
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
    ~ChildProgram() {
        if (m_spawned && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool spawned() const { return m_spawned; }
    pid_t pid() const { return m_pid; }

    // The exit code once the child has ended, or nullopt when it did not end in time or was
    // ended by a signal.
    std::optional<int> exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(PollInterval);
            }
        }
        return WIFEXITED(*m_status) ? std::optional<int>(WEXITSTATUS(*m_status)) : std::nullopt;
    }
    // True once the child catches all three signals, so one sent now is handled, not fatal.
    bool waitUntilSignalsAreCaught() {
        const unsigned long wanted = (1ul << (SIGTERM - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGHUP - 1));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream status(readFile("/proc/" + std::to_string(m_pid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("SigCgt:") &&
                    (std::stoul(line.substr(7), nullptr, 16) & wanted) == wanted) {
                    return true;
                }
            }
            std::this_thread::sleep_for(PollInterval);
        }
        return false;
    }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

private:
    static constexpr std::chrono::milliseconds PollInterval{5};

    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = 0;
    bool m_spawned = false;
    std::optional<int> m_status;
};
