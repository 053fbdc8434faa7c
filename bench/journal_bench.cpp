// What the journal beside the tree costs, each figure beside a floor measured in the same run:
// - the turn that learns a new sentence (1 client), with --sync second against --sync off
//   (aim: p50 at most 1.2x, p99 at most 1.5x);
// - B1, 1 client with known answers, with the journal (--sync second) against the echo floor
//   (aim: p50 at most 1.2x);
// - 100 clients flat out, each line a new sentence, on a 1,000,000-node tree, with the journal
//   (--sync second) against the same server without one (aim: at least 0.8x);
// - the start's replay of a journal of 1,000,000 changes against reading a tree file of the same
//   tree (aim: at most 2x).
// Usage: bench_journal [seconds per throughput run, 3 by default]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chatserver.h"
#include "dialogfile.h"
#include "loopbackload.h"
#include "processclock.h"
#include "storepaths.h"

namespace {

using namespace loopback;
namespace fs = std::filesystem;

const char* modeName(std::optional<JournalSync> sync) {
    if (!sync) {
        return "no journal";
    }
    switch (*sync) {
        case JournalSync::Always:
            return "--sync always";
        case JournalSync::Second:
            return "--sync second";
        case JournalSync::Off:
            return "--sync off";
    }
    return "";
}

// A folder of its own for the files, removed at the end.
class Folder {
public:
    Folder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/journal_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder");
        }
        m_path = pattern;
    }
    ~Folder() { fs::remove_all(m_path); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Empties the folder for the next server.
    void clear() const {
        for (const auto& entry : fs::directory_iterator(m_path)) {
            fs::remove_all(entry.path());
        }
    }

private:
    fs::path m_path;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tree file of Root and `questions` questions with three answers each.
std::string treeFile(std::size_t questions) {
    DialogTree tree;
    buildTree(tree, questions);
    return dialogFileBytes(tree);
}

// A server on a tree of `questions` questions with no answer wait, its tree read from a file by
// its store: with a journal in the given mode, or without any (the tree is read directly).
class BenchServer {
public:
    BenchServer(const Folder& folder, const std::string& treeBytes, std::optional<JournalSync> sync)
        : m_server(m_events, 12345) {
        folder.clear();
        const std::string path = folder.file("Dialogs.dlg");
        writeFile(path, treeBytes);
        if (sync) {
            m_server.store().setSync(*sync);
            m_server.store().open(path);
            m_server.store().load();
        } else {
            m_server.withTree([&](DialogTree& tree) { loadtree(tree, path); });
        }
        m_server.setAnswerWait(0);
        m_server.start(0);
    }
    ~BenchServer() { m_server.stop(); }
    std::uint16_t port() const { return m_server.port(); }

private:
    SilentServerEvents m_events;
    ChatServer m_server;
};

// Clients that all use one name (so no line is passed on to another client) and say a new
// sentence every time; each line is answered at once, since the answer wait is zero.
RunResult runNewSentences(std::uint16_t port, int clients, std::size_t rounds,
                          std::chrono::milliseconds duration) {
    std::vector<std::unique_ptr<Client>> connections;
    for (int c = 0; c < clients; ++c) {
        connections.push_back(std::make_unique<Client>(port));
        connections.back()->send("bench");
        connections.back()->readLine();
        connections.back()->readLine();
    }
    std::vector<RunResult> results(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now() + 20ms;
    const auto end = start + duration;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client& client = *connections[static_cast<std::size_t>(c)];
            RunResult& result = results[static_cast<std::size_t>(c)];
            std::this_thread::sleep_until(start);
            try {
                for (std::size_t round = 0; round < rounds && Clock::now() < end; ++round) {
                    const auto sent = Clock::now();
                    client.send("say:new sentence " + std::to_string(c) + " " + std::to_string(round));
                    client.readLine();
                    result.latenciesUs.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                    ++result.lines;
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "client %d: %s\n", c, error.what());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    RunResult total;
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const RunResult& result : results) {
        total.addClient(result);
    }
    return total;
}

void learningTurn(const Folder& folder) {
    const std::string tree = treeFile(250);
    std::vector<std::pair<RunResult, RunResult>> rounds;
    // The two modes take turns, so a disturbance of the machine falls on both.
    for (int round = 0; round < 3; ++round) {
        RunResult second = [&] {
            BenchServer server(folder, tree, JournalSync::Second);
            return runNewSentences(server.port(), 1, 5000, 20s);
        }();
        RunResult off = [&] {
            BenchServer server(folder, tree, JournalSync::Off);
            return runNewSentences(server.port(), 1, 5000, 20s);
        }();
        rounds.emplace_back(std::move(second), std::move(off));
    }
    for (auto& [second, off] : rounds) {
        std::printf("%-44s p50 %7.1f us  --sync off %7.1f us  ratio %5.2f (limit 1.2)\n",
                    "learning a new sentence, --sync second", second.percentile(0.5), off.percentile(0.5),
                    second.percentile(0.5) / off.percentile(0.5));
        std::printf("%-44s p99 %7.1f us  --sync off %7.1f us  ratio %5.2f (limit 1.5)\n", "",
                    second.percentile(0.99), off.percentile(0.99),
                    second.percentile(0.99) / off.percentile(0.99));
    }
}

void knownAnswers(const Folder& folder) {
    const Target small{250};
    const std::string tree = treeFile(small.questions);
    for (const std::optional<JournalSync> sync :
         {std::optional(JournalSync::Second), std::optional<JournalSync>()}) {
        RunResult server = [&] {
            BenchServer bench(folder, tree, sync);
            return run(bench.port(), 1, small.questions, 0, 20'000, 60s, false);
        }();
        const std::string name = std::string("B1: 1 client, known answers, ") + modeName(sync);
        printLatency(name.c_str(), std::move(server), runFloor(small, 1, 0, 20'000, 60s), 1.2, 3);
    }
}

void flatOut(const Folder& folder, std::chrono::milliseconds duration) {
    const std::string tree = treeFile(250'000);  // 1,000,001 nodes
    for (int round = 0; round < 2; ++round) {
        RunResult journaled = [&] {
            BenchServer server(folder, tree, JournalSync::Second);
            return runNewSentences(server.port(), 100, SIZE_MAX, duration);
        }();
        RunResult bare = [&] {
            BenchServer server(folder, tree, std::nullopt);
            return runNewSentences(server.port(), 100, SIZE_MAX, duration);
        }();
        std::printf("%-44s %9.0f lines/s  no journal %9.0f lines/s  ratio %5.2f (at least 0.8)\n",
                    "100 clients, new sentences, 1,000,000 nodes", journaled.linesPerSecond(),
                    bare.linesPerSecond(), journaled.linesPerSecond() / bare.linesPerSecond());
    }
}

void replay(const Folder& folder) {
    constexpr std::size_t Changes = 1'000'000;
    folder.clear();
    const std::string path = folder.file("Dialogs.dlg");
    writeFile(path, "Root\r\n");
    std::string sameTree;
    {
        SilentServerEvents events;
        ChatServer server(events, 1);
        server.store().setSync(JournalSync::Off);
        server.store().open(path);
        server.store().load();
        for (std::size_t k = 0; k < Changes; ++k) {
            server.withTree([&](DialogTree& tree) {
                tree.appendChild(0, "a sentence of about thirty bytes " + std::to_string(k));
            });
        }
        sameTree = server.withTree([](const DialogTree& tree) { return dialogFileBytes(tree); });
        // Ends without a save, as a process that died.
    }
    const std::string treePath = folder.file("Same.dlg");
    writeFile(treePath, sameTree);
    const auto journalBytes = fs::file_size(storepaths::journalOf(path));

    std::vector<double> replays, reads;
    for (int round = 0; round < 3; ++round) {
        {
            SilentServerEvents events;
            ChatServer server(events, 1);
            server.store().open(path);
            const auto start = Clock::now();
            server.store().load();
            replays.push_back(processclock::millisecondsSince(start));
        }
        {
            SilentServerEvents events;
            ChatServer server(events, 1);
            server.store().open(treePath);
            const auto start = Clock::now();
            server.store().load();
            reads.push_back(processclock::millisecondsSince(start));
        }
    }
    std::sort(replays.begin(), replays.end());
    std::sort(reads.begin(), reads.end());
    std::printf("%-44s %7.1f ms  reading the same tree %7.1f ms  ratio %5.2f (limit 2)\n",
                "start: replaying 1,000,000 changes", replays[1], reads[1], replays[1] / reads[1]);
    std::printf("%-44s journal %.1f MB, tree file %.1f MB\n", "", static_cast<double>(journalBytes) / 1e6,
                static_cast<double>(sameTree.size()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto duration = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 3);
        const Folder folder;
        std::printf("The journal beside the tree (ratios against a floor of the same run)\n");
        learningTurn(folder);
        knownAnswers(folder);
        flatOut(folder, duration);
        replay(folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
