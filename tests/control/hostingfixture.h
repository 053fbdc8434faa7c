#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rawclient.h"
#include "spawnedprocess.h"

// A headless server in a child process on a tree of the test's, with its control socket in the
// test's folder, and parleyvanectl run against it.
class HostingTest : public ::testing::Test {
protected:
    // The tree every test starts from: two questions, one answer that is also a question's text.
    static constexpr const char* Tree =
        "Root\r\n\tHello\r\n\t\tHi there\r\n\tHow are you?\r\n\t\tFine\r\n\t\tHello\r\n";

    struct Result {
        int exit = -1;
        std::string out;
        std::string err;
    };

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "hosting_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::ofstream(dialogs(), std::ios::binary) << Tree;
    }
    void TearDown() override {
        m_servers.clear();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path dialogs() const { return m_dir / "Dialogs.dlg"; }
    std::string socketPath() const { return (m_dir / "run" / "control").string(); }

    // Starts a server and waits until its log has both the listening line and the control
    // socket's line; returns it, or nullptr after a failure was recorded.
    SpawnedProcess* startServer(const std::string& name, const std::filesystem::path& tree,
                                const std::vector<std::string>& environment = {}) {
        m_servers.push_back(std::make_unique<SpawnedProcess>(
            m_dir, name,
            std::vector<std::string>{PARLEYVANE_SERVER, "--port", "0", "--wait", "1", "--autosave", "0",
                                     "--dialogs", tree.string(), "--control", socketPath()},
            environment));
        SpawnedProcess* server = m_servers.back().get();
        EXPECT_TRUE(server->spawned());
        const bool started = waitUntil(
            [&] {
                const std::string out = server->out();
                return out.find(": Listening on port ") != std::string::npos &&
                       out.find("ontrol socket") != std::string::npos;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(started) << server->out() << server->err();
        return started ? server : nullptr;
    }

    // The port of a server's listening line.
    static std::uint16_t portOf(const SpawnedProcess& server) {
        const std::string out = server.out();
        const std::string marker = ": Listening on port ";
        return static_cast<std::uint16_t>(std::stoi(out.substr(out.find(marker) + marker.size())));
    }

    // Runs parleyvanectl with these arguments after --socket; `prefix` goes before the program
    // (setpriv and its options).
    Result ctl(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {},
               const std::string& socket = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(PARLEYVANECTL);
        argv.push_back("--socket");
        argv.push_back(socket.empty() ? socketPath() : socket);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        SpawnedProcess process(m_dir, "ctl", argv);
        Result result;
        result.exit = process.exitCode().value_or(-1);
        result.out = process.out();
        result.err = process.err();
        return result;
    }

    // The one JSON document a --json call printed.
    static QJsonDocument json(const Result& result) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out << result.err;
        return document;
    }

    // A client that names itself and reads the welcome and the greeting.
    static std::unique_ptr<RawClient> join(std::uint16_t port, const std::string& name) {
        auto client = std::make_unique<RawClient>(port);
        EXPECT_TRUE(client->connected());
        client->sendLine(name);
        EXPECT_TRUE(client->readLine().has_value());
        EXPECT_TRUE(client->readLine().has_value());
        return client;
    }

    std::filesystem::path m_dir;
    std::vector<std::unique_ptr<SpawnedProcess>> m_servers;
};
