// The upkeep of the question index and the queries it serves, at 1,000 nodes (the floor) and at
// 1,000,000 and 10,000,000 nodes, each as the median of single operations timed one by one:
// learning a node under a question somewhere in the tree, learning a new question, deleting a
// question with its answers, and looking up an answer. Also the memory the index holds per
// question, read as the growth of resident memory while an index alone is built. The growth from
// the small tree to the large ones is printed as a ratio.
//
// Every figure is taken twice: warm, calls back to back, where the small tree sits in the
// processor's caches and the large one cannot; and cold, with the caches flushed before each
// call, as a server turn finds them after its socket work. The cold ratio shows how the work
// grows with the tree; the warm one adds what the memory hierarchy charges for a large tree.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogqueries.h"
#include "dialogtree.h"
#include "processclock.h"
#include "questionindex.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string sentence(std::size_t k) {
    return "sentence " + std::to_string(k);
}

// Root, then questions with three answers each, as the server benchmark builds it.
DialogTree buildTree(std::size_t nodes) {
    DialogTree tree;
    tree.appendLast(0, "Root");
    const std::size_t questions = (nodes - 1) / 4;
    for (std::size_t k = 0; k < questions; ++k) {
        tree.appendLast(1, sentence(k));
        for (std::size_t a = 1; a <= 3; ++a) {
            tree.appendLast(2, sentence((k + a) % questions));
        }
    }
    return tree;
}

struct Figures {
    std::size_t nodes = 0;
    double learnAnswer = 0;
    double learnQuestion = 0;
    double deleteQuestion = 0;
    double lookup = 0;
};

// Pushes everything out of the caches by writing a buffer larger than any last-level cache.
void evictCaches() {
    static std::vector<char> flood(std::size_t{64} << 20);
    for (std::size_t i = 0; i < flood.size(); i += 64) {
        flood[i] = static_cast<char>(flood[i] + 1);
    }
}

// Times each call alone and gives the median in microseconds.
template <typename Op>
double medianUs(int rounds, bool cold, Op op) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        if (cold) {
            evictCaches();
        }
        const auto start = Clock::now();
        op(i);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[static_cast<std::size_t>(rounds / 2)];
}

Figures measure(std::size_t nodes, int rounds, bool cold) {
    DialogTree tree = buildTree(nodes);
    std::size_t sink = 0;
    // The server reports every learned node to its window with the node's id and its parent's.
    tree.setAppendObserver([&sink](const DialogTree& t, std::size_t index, std::optional<NodeId> parent) {
        sink += t.id(index) + parent.value_or(0);
    });
    const std::size_t questions = tree.questions().questionCount();
    Figures figures;
    figures.nodes = tree.count();

    std::mt19937_64 engine(7);
    RandomGenerator random(7);
    std::vector<std::string> asked(static_cast<std::size_t>(rounds));
    for (std::string& text : asked) {
        text = sentence(engine() % questions);
    }
    figures.lookup = medianUs(rounds, cold, [&](int i) {
        sink += getanswerfromlist(tree, asked[static_cast<std::size_t>(i)], random).size();
    });
    // What a turn learns: the client's line as an answer to the bot's last line, a question
    // somewhere in the tree.
    figures.learnAnswer = medianUs(
        rounds, cold, [&](int i) { addanswer(tree, asked[static_cast<std::size_t>(i)], "learned"); });
    figures.learnQuestion =
        medianUs(rounds, cold, [&](int i) { addquestion(tree, "new sentence " + std::to_string(i)); });
    // The editor's Delete: the selected question is found by id, then goes with its answers.
    std::vector<NodeId> doomed;
    for (std::size_t rank = 0; rank < tree.questions().questionCount(); ++rank) {
        doomed.push_back(tree.questions().questionAt(rank));
    }
    std::shuffle(doomed.begin(), doomed.end(), engine);
    figures.deleteQuestion = medianUs(rounds, cold, [&](int i) {
        const std::optional<std::size_t> at = tree.indexOf(doomed[static_cast<std::size_t>(i)]);
        if (at) {
            tree.remove(*at);
        }
    });
    if (sink == 0) {
        std::puts("(no answers found)");
    }
    return figures;
}

// The resident memory an index of buildTree's shape holds per question: the index alone is fed
// the tree's nodes as the tree feeds it, and the process's resident memory is read before and
// after. Page-grained, so meaningful for large trees only.
double indexBytesPerQuestion(std::size_t nodes) {
    const std::size_t questions = (nodes - 1) / 4;
    const std::string text = sentence(0);
    const long before = processclock::residentBytes();
    QuestionIndex index;
    index.nodeAdded(0, 0, 0, "Root");
    NodeId next = 1;
    for (std::size_t k = 0; k < questions; ++k) {
        const NodeId question = next++;
        index.nodeAdded(question, 1, 0, sentence(k));
        for (std::size_t a = 1; a <= 3; ++a) {
            index.nodeAdded(next++, 2, question, text);
        }
    }
    const long after = processclock::residentBytes();
    return static_cast<double>(after - before) / static_cast<double>(index.questionCount());
}

// work() in a child process, so that every tree is built in a fresh heap: a small tree built
// where a large one was freed lies scattered and measures slower than it would in a server.
template <typename Result, typename Work>
Result inChildProcess(Work work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const Result result = work();
        const bool written =
            ::write(pipeFds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Result result{};
    const ssize_t got = child < 0 ? -1 : ::read(pipeFds[0], &result, sizeof result);
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a measurement failed");
    }
    return result;
}

Figures measureApart(std::size_t nodes, int rounds, bool cold) {
    return inChildProcess<Figures>([&] { return measure(nodes, rounds, cold); });
}

void printGrowth(const char* what, double large, double small, std::size_t nodes) {
    const double ratio = large / small;
    std::printf("  %-34s %9.3f us   at 1,000 nodes %9.3f us   ratio %5.2f (limit 2)%s   [%zu nodes]\n", what,
                large, small, ratio, ratio <= 2 ? "" : "  ABOVE LIMIT", nodes);
}

struct Measured {
    const char* what;
    double Figures::*field;
};

constexpr Measured Operations[] = {
    {"learn an answer (addanswer)", &Figures::learnAnswer},
    {"learn a question (addquestion)", &Figures::learnQuestion},
    {"delete a question with 3 answers", &Figures::deleteQuestion},
    {"getanswerfromlist", &Figures::lookup},
};

// The small tree and the large one measured by turns, each in a process of its own, several
// times, so that a passing
// disturbance of the machine moves one pair and not the figure: each operation's line shows the
// pair with the median ratio, and the ratios of all pairs.
void printPairs(std::vector<std::pair<Figures, Figures>> pairs) {
    for (const Measured& operation : Operations) {
        const auto ratio = [&](const std::pair<Figures, Figures>& pair) {
            return pair.second.*operation.field / pair.first.*operation.field;
        };
        std::sort(pairs.begin(), pairs.end(),
                  [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
        const auto& [small, large] = pairs[pairs.size() / 2];
        printGrowth(operation.what, large.*operation.field, small.*operation.field, large.nodes);
        std::printf("  %-34s ratios of the pairs:", "");
        for (const auto& pair : pairs) {
            std::printf(" %.2f", ratio(pair));
        }
        std::printf("\n");
    }
}

void printIndexMemory(std::size_t nodes) {
    const double perQuestion = inChildProcess<double>([&] { return indexBytesPerQuestion(nodes); });
    std::printf(
        "  index memory at %zu nodes: %.1f bytes per question (%.1f per node), from resident memory\n", nodes,
        perQuestion, perQuestion / 4);
}

}  // namespace

int main(int argc, char** argv) {
    // "--quick" stops at 1,000,000 nodes.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // Few enough that the 1,000-node tree stays near its size while it learns.
    const int rounds = 501;
    constexpr int Pairs = 3;
    try {
        std::printf("\nQuestion index memory\n");
        printIndexMemory(1'000'001);
        if (!quick) {
            printIndexMemory(10'000'001);
        }
        for (const bool cold : {true, false}) {
            std::printf("\nQuestion index upkeep and lookup, %s, median of %d single calls each\n",
                        cold ? "caches flushed before each call" : "calls back to back", rounds);
            std::vector<std::pair<Figures, Figures>> pairs;
            for (int pair = 0; pair < Pairs; ++pair) {
                Figures small = measureApart(1'001, rounds, cold);
                pairs.emplace_back(small, measureApart(1'000'001, rounds, cold));
            }
            std::printf("1,000,000 nodes against 1,000, %d pairs measured by turns:\n", Pairs);
            printPairs(pairs);
            if (!quick) {
                std::printf("10,000,000 nodes against 1,000 (one more pair):\n");
                Figures small = measureApart(1'001, rounds, cold);
                printPairs({{small, measureApart(10'000'001, rounds, cold)}});
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
