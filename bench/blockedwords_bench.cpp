// What 10,000 blocked words and phrases cost a turn that learns an answer, beside the same turn
// with none: the learning turn in the core (judging the line, learning an answer and a question,
// counting the ask, finding the reply with blocked nodes left out), and the round trip of such a
// turn over loopback with the real server beside a plain echo of the same shape.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "chatserver.h"
#include "dialogqueries.h"
#include "loopbackload.h"
#include "turnlearning.h"

namespace {

using namespace loopback;

constexpr std::size_t Entries = 10'000;
constexpr std::size_t Phrases = 1'000;
constexpr std::size_t Questions = 2'500;

// Lines of everyday length, each one new, none of them holding a blocked entry.
std::string line(std::size_t k) {
    return "would you like to talk about the weather on day " + std::to_string(k) + " with me";
}

// Made-up words of five to nine letters, a tenth of the entries two-word phrases.
std::vector<std::string> blockedEntries() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> length(5, 9);
    const auto word = [&] {
        std::string text(static_cast<std::size_t>(length(random)), ' ');
        for (char& c : text) {
            c = static_cast<char>(letter(random));
        }
        return text;
    };
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < Entries; ++i) {
        entries.push_back(i < Phrases ? word() + " " + word() : word());
    }
    // Phrases that begin like the lines do, so the matcher also walks past a first word.
    entries.push_back("would rather");
    entries.push_back("the weatherman");
    return entries;
}

// The median time of one learning turn, in microseconds, over batches of turns on a fresh tree.
double coreTurnUs(bool blocked) {
    DialogTree tree;
    buildTree(tree, Questions);
    LearningState state;
    if (blocked) {
        for (const std::string& entry : blockedEntries()) {
            state.settings.block(entry);
        }
    }
    TurnLearning turns(state, [](const std::string&) {});
    RandomGenerator random(1);
    ServerLock lock;
    std::string last = sentence(0);
    std::vector<double> batches;
    std::size_t k = 0;
    for (int batch = 0; batch < 30; ++batch) {
        const auto start = Clock::now();
        for (int i = 0; i < 200; ++i, ++k) {
            const std::string said = line(k);
            std::lock_guard held(lock);
            const TurnLearning::Line rules = turns.judge("Ann", said, true);
            turns.learnAnswer(tree, last, said, "Ann", "127.0.0.1", rules);
            if (!nodeexists(tree, said)) {
                turns.learnQuestion(tree, said, "Ann", "127.0.0.1", rules);
            }
            turns.countAsked(tree, said, rules);
            const std::string answer = turns.answer(tree, said, random);
            last = answer.empty() ? turns.randomResponse(tree, random) : answer;
        }
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 200);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

// The median round trip of a line that teaches the server an answer and a question.
double serverTurnUs(bool blocked, std::size_t rounds) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    server.withTree([](DialogTree& tree) { buildTree(tree, Questions); });
    if (blocked) {
        server.learning().block(blockedEntries());
    }
    server.setAnswerWait(0);
    server.start(0);
    RunResult result;
    {
        Client client(server.port());
        client.send("bench");
        client.readLine();
        client.readLine();
        for (std::size_t k = 0; k < rounds; ++k) {
            const auto sent = Clock::now();
            client.send("say:" + line(k));
            if (client.readLine().rfind("say:", 0) != 0) {
                throw std::runtime_error("unexpected reply");
            }
            result.latenciesUs.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    }
    server.stop();
    return result.percentile(0.5);
}

double echoUs(std::size_t rounds) {
    EchoFloor floor(0, false);
    Client client(floor.port());
    client.send("bench");
    client.readLine();
    client.readLine();
    RunResult result;
    for (std::size_t k = 0; k < rounds; ++k) {
        const auto sent = Clock::now();
        client.send("say:" + line(k));
        client.readLine();
        result.latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return result.percentile(0.5);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    try {
        std::printf(
            "Blocked words: %zu entries (%zu two-word phrases) against none, on a turn that learns an "
            "answer\n",
            Entries, Phrases);
        // The two take turns, so a busy machine weighs on both alike.
        std::vector<double> none, many;
        for (int round = 0; round < 5; ++round) {
            none.push_back(coreTurnUs(false));
            many.push_back(coreTurnUs(true));
        }
        const double coreNone = median(none), coreMany = median(many);
        std::printf("%-44s %8.2f us  with none %8.2f us  ratio %5.2f (limit 1.2)\n",
                    "learning turn in the core", coreMany, coreNone, coreMany / coreNone);
        std::vector<double> serverNone, serverMany, echo;
        for (int round = 0; round < 3; ++round) {
            serverNone.push_back(serverTurnUs(false, 2'000));
            serverMany.push_back(serverTurnUs(true, 2'000));
            echo.push_back(echoUs(2'000));
        }
        const double roundNone = median(serverNone), roundMany = median(serverMany), floor = median(echo);
        std::printf("%-44s p50 %8.1f us  with none %8.1f us  ratio %5.2f (limit 1.2)  echo floor %8.1f us\n",
                    "round trip over loopback", roundMany, roundNone, roundMany / roundNone, floor);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_blockedwords: %s\n", error.what());
        return 1;
    }
}
