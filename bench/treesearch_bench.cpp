// Measures one step of the window's find in a tree of 1,000,000 nodes against a bare pass over the
// same texts in the same run. The worst step finds nothing and reads every text once; a typical
// step finds a rare word somewhere ahead. Times are this thread's processor time, best of five.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "dialogtree.h"
#include "treesearch.h"

namespace {

constexpr std::size_t Nodes = 1'000'000;
constexpr int Rounds = 5;
constexpr double BudgetMs = 200.0;

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double bestCpuMs(const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < Rounds; ++i) {
        const double start = threadCpuMs();
        run();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

const char* const Words[] = {"hello", "what", "is",   "your", "name",    "how",  "are",   "you",
                             "today", "I",    "like", "the",  "weather", "very", "much",  "do",
                             "think", "so",   "yes",  "no",   "maybe",   "bot",  "where", "from"};

// A root, then questions with 0 to 6 answers each, sentences of 1 to 9 everyday words; every
// 100,000th node holds the rare word "Zebra".
DialogTree buildTree() {
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> wordCount(1, 9);
    std::uniform_int_distribution<std::size_t> word(0, std::size(Words) - 1);
    std::uniform_int_distribution<int> answers(0, 6);
    std::size_t made = 0;
    const auto sentence = [&] {
        std::string text;
        for (int n = wordCount(engine); n > 0; --n) {
            text += text.empty() ? "" : " ";
            text += Words[word(engine)];
        }
        if ((made++) % 100'000 == 99'999) {
            text += " Zebra";
        }
        return text;
    };
    DialogTree tree;
    tree.appendLast(0, "Root");
    while (tree.count() < Nodes) {
        tree.appendLast(1, sentence());
        for (int answer = answers(engine); answer > 0 && tree.count() < Nodes; --answer) {
            tree.appendLast(2, sentence());
        }
    }
    return tree;
}

}  // namespace

int main() {
    const DialogTree tree = buildTree();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < tree.count(); ++i) {
        bytes += tree.textLength(i);
    }

    // The floor: every text read once, one byte-wise pass that the compiler cannot skip.
    volatile unsigned sink = 0;
    const double floorMs = bestCpuMs([&] {
        unsigned sum = 0;
        for (std::size_t i = 0; i < tree.count(); ++i) {
            for (const char c : tree.text(i)) {
                sum += static_cast<unsigned char>(c);
            }
        }
        sink = sum;
    });

    std::optional<std::size_t> found;
    const double missMs =
        bestCpuMs([&] { found = findNode(tree, 0, "no such words", SearchDirection::Forward); });
    const bool missOk = !found;
    const double rareMs =
        bestCpuMs([&] { found = findNode(tree, std::nullopt, "zEBRA", SearchDirection::Forward); });
    const double backMs =
        bestCpuMs([&] { found = findNode(tree, 0, "no such words", SearchDirection::Backward); });

    std::printf("find in tree, %zu nodes, %.1f MB of text\n", tree.count(), static_cast<double>(bytes) / 1e6);
    std::printf("  floor: bare pass over every text   %8.2f ms\n", floorMs);
    std::printf(
        "  step finding nothing (forward)      %8.2f ms  ratio %.2f to floor, %.2f of the %.0f ms budget%s\n",
        missMs, missMs / floorMs, missMs / BudgetMs, BudgetMs, missOk ? "" : "  WRONG RESULT");
    std::printf("  step finding nothing (backward)     %8.2f ms  ratio %.2f to floor, %.2f of the budget\n",
                backMs, backMs / floorMs, backMs / BudgetMs);
    std::printf("  step to a rare word ahead           %8.2f ms  ratio %.2f to floor\n", rareMs,
                rareMs / floorMs);
    (void)sink;
    return missOk && missMs <= BudgetMs ? 0 : 1;
}
