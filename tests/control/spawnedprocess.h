/*
 * Runs a program as a child through posix_spawn for tests, with stdin from /dev/null and stdout
 * and stderr written to name.out and name.err in a given folder, which out() and err() read back
 * whole at any moment. exitCode() polls waitpid until the child ends or a timeout passes and
 * caches the wait status, so later calls answer at once. A child whose status was never collected
 * is killed with SIGKILL and reaped when the object is destroyed.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Reads in binary mode; a missing or unreadable file gives an empty string.
inline std::string readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program run as a child with its output in two files of the given folder, with the test's
// environment plus `extra` ("NAME=value"); killed at the end if it is still there.
class SpawnedProcess {
public:
    SpawnedProcess(const std::filesystem::path& folder, const std::string& name,
                   std::vector<std::string> argv, const std::vector<std::string>& extra = {})
        : m_out(folder / (name + ".out")), m_err(folder / (name + ".err")) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        // Extra entries come after the inherited ones, so a name set in both appears twice in the
        // child's environment.
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        // argv is taken by value so its strings can hand out the non-const char* that posix_spawn
        // takes; args and envp point into argv and environment, which live until posix_spawn has
        // returned.
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program; failure
        // comes back as its return value, leaving m_spawned false so no child is waited for or
        // killed.
        m_spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedProcess() {
        // Only a spawned child not yet reaped by exitCode() is killed, so a pid is never waited
        // for twice.
        if (m_spawned && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool spawned() const { return m_spawned; }
    pid_t pid() const { return m_pid; }
    // The exit code once ended, or nullopt when it did not end in time or a signal ended it.
    std::optional<int> exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            // WNOHANG makes waitpid return at once; the loop sleeps 2 ms between tries until the
            // deadline.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // A child ended by a signal also gives nullopt, like a timeout; only a normal exit yields
        // a code.
        return WIFEXITED(*m_status) ? std::optional<int>(WEXITSTATUS(*m_status)) : std::nullopt;
    }
    std::string out() const { return readWholeFile(m_out); }
    std::string err() const { return readWholeFile(m_err); }

private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = 0;
    bool m_spawned = false;
    std::optional<int> m_status;
};
