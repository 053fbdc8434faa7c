// Round trips and throughput of the chat server over loopback, each beside a floor measured in
// the same run: a plain echo server of the same thread-per-connection shape that does the same
// bookkeeping per line (append one node to a tree of the same size and scan it under one lock).
//
// Every line the clients send is a sentence the tree answers, and every reply is checked: one
// reply per line, in order, each a known sentence. Each answered line also teaches the bot (the
// next line is stored under the bot's last line), so the tree grows by one node per line.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "boundreport.h"
#include "chatserver.h"
#include "loopbackload.h"
#include "processclock.h"

namespace {

using namespace loopback;
using namespace processclock;

RunResult runServer(const Target& target, int clients, double paceHz, std::size_t rounds,
                    std::chrono::milliseconds duration, std::size_t* nodesAfter = nullptr,
                    long* residentWithTree = nullptr) {
    SilentServerEvents events;
    ChatServer server(events, 12345);
    server.withTree([&](DialogTree& tree) {
        buildTree(tree, target.questions);
        // What a long-running server has learned, as nodes at the end of the tree that every scan
        // passes over just as it passes learned answers.
        for (std::size_t i = 0; i < target.extraNodes; ++i) {
            tree.appendChild(std::nullopt, "learned line " + std::to_string(i));
        }
    });
    if (residentWithTree != nullptr) {
        *residentWithTree = residentBytes();
    }
    server.start(0);
    RunResult result = run(server.port(), clients, target.questions, paceHz, rounds, duration, false);
    if (nodesAfter != nullptr) {
        *nodesAfter = server.withTree([](const DialogTree& tree) { return tree.count(); });
    }
    server.stop();
    return result;
}

void printGrowth(const char* name, RunResult large, RunResult small, double limit) {
    const double l50 = large.percentile(0.50), s50 = small.percentile(0.50);
    std::printf("%-44s p50 %8.1f us  at 1,000 nodes %8.1f us  ratio %5.2f (limit %.1f)\n", name, l50, s50,
                l50 / s50, limit);
}

// The bound: 100 clients flat out on 1,000,000 nodes against the plain echo. The two take turns
// in half-second slices, six each, so that both see the same machine: what else the host runs
// moves the rate of either by a third for minutes at a time, which two runs one after the other
// would read as a difference between them.
void reportFlatOutOnMillion() {
    const Target million{250'000};  // 1,000,001 nodes
    SilentServerEvents events;
    ChatServer server(events, 12345);
    server.withTree([&](DialogTree& tree) { buildTree(tree, million.questions); });
    server.start(0);
    EchoFloor floor(0, false);
    Load serverLoad(server.port(), 100, million.questions, false);
    Load floorLoad(floor.port(), 100, million.questions, true);
    RunResult served;
    RunResult echoed;
    const auto add = [](RunResult& total, const RunResult& slice) {
        total.lines += slice.lines;
        total.seconds += slice.seconds;
    };
    for (int slice = 0; slice < 6; ++slice) {
        add(served, serverLoad.drive(0, SIZE_MAX, 500ms));
        add(echoed, floorLoad.drive(0, SIZE_MAX, 500ms));
    }
    server.stop();
    boundreport::ratio("100 clients flat out on 1,000,000 nodes, lines/s", served.linesPerSecond(), "lines/s",
                       "echo floor", echoed.linesPerSecond(), 0.75, boundreport::Kind::AtLeast);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // --flat-out measures only the bound of 100 clients flat out on 1,000,000 nodes (for a profiler).
        const bool flatOutOnly = argc > 1 && std::string(argv[1]) == "--flat-out";
        if (flatOutOnly) {
            reportFlatOutOnMillion();
            return 0;
        }
        const Target small{250};     // 1,001 nodes
        const Target large{25'000};  // 100,001 nodes

        std::printf("Chat server over loopback (every reply checked; ratios against the echo floor)\n");
        printLatency("1 client, 20,000 rounds, 1,000 nodes", runServer(small, 1, 0, 20'000, 60s),
                     runFloor(small, 1, 0, 20'000, 60s), 2, 3);
        // Paced latency mostly measures how the scheduler treats 200 threads on few cores, so
        // server and floor take turns three times and the median round is shown beside the others.
        std::vector<std::pair<RunResult, RunResult>> paced;
        for (int round = 0; round < 3; ++round) {
            paced.emplace_back(runServer(small, 100, 100, 300, 4s), runFloor(small, 100, 100, 300, 4s));
        }
        std::sort(paced.begin(), paced.end(), [](auto& a, auto& b) {
            return a.first.percentile(0.99) / a.second.percentile(0.99) <
                   b.first.percentile(0.99) / b.second.percentile(0.99);
        });
        for (auto& [server, floor] : paced) {
            std::printf("%-44s p99 ratio %5.2f  p50 ratio %5.2f\n", "  a round of 100 clients at 100 lines/s",
                        server.percentile(0.99) / floor.percentile(0.99),
                        server.percentile(0.50) / floor.percentile(0.50));
        }
        printLatency("100 clients at 100 lines/s, median round", paced[1].first, paced[1].second, 2, 3);
        printThroughput("100 clients flat out, 1,000 nodes", runServer(small, 100, 0, SIZE_MAX, 3s),
                        runFloor(small, 100, 0, SIZE_MAX, 3s), 0.5);
        printThroughput("100 clients flat out, 100,000 nodes", runServer(large, 100, 0, SIZE_MAX, 3s),
                        runFloor(large, 100, 0, SIZE_MAX, 3s), 1.0 / 6);

        // A turn's cost against the size of the tree: every turn learns a node under a question
        // somewhere in the middle of the tree and looks up its answers through the index.
        const Target million{250'000};       // 1,000,001 nodes
        const Target tenMillion{2'500'000};  // 10,000,001 nodes
        long resident = 0;
        const RunResult oneSmall = runServer(small, 1, 0, 20'000, 60s);
        const RunResult oneMillion = runServer(million, 1, 0, 20'000, 60s, nullptr, &resident);
        printGrowth("1 client, 1,000,000 nodes", oneMillion, oneSmall, 2);
        std::printf("%-44s %.1f MB resident with the tree loaded (limit 200)\n",
                    "  server core, 1,000,000 nodes", static_cast<double>(resident) / 1e6);
        reportFlatOutOnMillion();
        const RunResult oneTenMillion = runServer(tenMillion, 1, 0, 20'000, 60s, nullptr, &resident);
        printGrowth("1 client, 10,000,000 nodes", oneTenMillion, oneSmall, 2);
        std::printf("%-44s %.1f MB resident with the tree loaded\n", "  server core, 10,000,000 nodes",
                    static_cast<double>(resident) / 1e6);

        std::size_t nodes = 0;
        RunResult learned = runServer(Target{250, 1'000'000}, 1, 0, 300, 30s, &nodes);
        RunResult fresh = runServer(small, 1, 0, 300, 30s);
        std::printf("%-44s p50 %8.1f us  with 1,000 nodes %8.1f us  (tree now %zu nodes)\n",
                    "after learning 1,000,000 lines, 1 client", learned.percentile(0.5),
                    fresh.percentile(0.5), nodes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
