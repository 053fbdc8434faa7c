// The server without a window killed with SIGKILL at random moments while clients teach it, and
// started again on the same files each time: nothing any client was answered about is lost, and
// nothing is made twice.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "childprogram.h"
#include "rawclient.h"

namespace {

// The port of the ": Listening on port N" line, once the child has written it; 0 without one.
std::uint16_t listeningPort(const ChildProgram& child) {
    const std::string marker = ": Listening on port ";
    std::string out;
    std::size_t at = std::string::npos;
    const bool written = waitUntil(
        [&] {
            out = child.out();
            at = out.find(marker);
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        std::chrono::seconds(10));
    return written ? static_cast<std::uint16_t>(std::stoi(out.substr(at + marker.size()))) : 0;
}

// A client that says new sentences until its connection ends, and keeps those it was answered
// about. All clients share one name, so no line is passed on to another client: every line is
// answered to the one who said it, in order.
void teach(std::uint16_t port, const std::string& tag, std::vector<std::string>& answered) {
    RawClient client(port);
    client.sendLine("Crash");
    if (!client.readLine() || !client.readLine()) {
        return;
    }
    for (int n = 0;; ++n) {
        const std::string sentence = tag + " line " + std::to_string(n);
        client.sendLine("say:" + sentence);
        if (!client.readLine()) {
            return;
        }
        answered.push_back(sentence);
    }
}

// The (level, text) lines of a tree file.
std::vector<std::pair<std::size_t, std::string>> nodesOf(const std::string& file) {
    std::vector<std::pair<std::size_t, std::string>> nodes;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = file.substr(start, end - start);
        const std::size_t level = line.find_first_not_of('\t');
        nodes.emplace_back(level, line.substr(level));
    }
    return nodes;
}

TEST(HeadlessProgram, KilledAtAnyMomentItLosesNothingAnyoneWasAnsweredAbout) {
    constexpr int Kills = 5;
    constexpr int Clients = 6;
    const ProgramFolder folder;
    std::ofstream(folder.dialogs(), std::ios::binary) << "Root\r\n\tHello\r\n\t\tHi there\r\n";
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<std::vector<std::string>> answered(Kills * Clients);
    bool replayed = false;
    for (int round = 0; round <= Kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChildProgram child(folder,
                           {"--headless", "--port", "0", "--wait", "1", "--autosave", "1", "--dialogs",
                            folder.dialogs().string()},
                           false);
        ASSERT_TRUE(child.spawned());
        const std::uint16_t port = listeningPort(child);
        ASSERT_NE(port, 0) << child.out() << child.err();
        replayed = replayed || child.out().find(" changes replayed") != std::string::npos;
        if (round == Kills) {
            ASSERT_TRUE(child.waitUntilSignalsAreCaught());
            ::kill(child.pid(), SIGTERM);
            ASSERT_EQ(child.exitCode(), 0) << child.err();
            break;
        }
        std::vector<std::thread> clients;
        for (int c = 0; c < Clients; ++c) {
            const std::string tag = "round " + std::to_string(round) + " client " + std::to_string(c);
            clients.emplace_back(teach, port, tag, std::ref(answered[round * Clients + c]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1300));
        ::kill(child.pid(), SIGKILL);
        EXPECT_FALSE(child.exitCode());
        for (std::thread& client : clients) {
            client.join();
        }
    }
    EXPECT_TRUE(replayed) << "no start replayed the journal";

    // Each sentence said is a question once and an answer at most once; none is there twice.
    std::map<std::string, std::pair<int, int>> seen;
    for (const auto& [level, text] : nodesOf(readFile(folder.dialogs()))) {
        if (text.starts_with("round ")) {
            ASSERT_TRUE(level == 1 || level == 2) << text;
            (level == 1 ? seen[text].first : seen[text].second) += 1;
        }
    }
    std::size_t total = 0;
    for (const std::vector<std::string>& sentences : answered) {
        total += sentences.size();
        for (const std::string& sentence : sentences) {
            ASSERT_EQ(seen[sentence].first, 1) << sentence;
        }
    }
    for (const auto& [text, counts] : seen) {
        ASSERT_LE(counts.first, 1) << text;
        ASSERT_LE(counts.second, 1) << text;
    }
    EXPECT_GT(total, static_cast<std::size_t>(Kills)) << "the clients were hardly answered";
}

}  // namespace
