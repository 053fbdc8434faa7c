// The queries answer through the tree's question index. Here they are held against plain scans of
// the tree in pre-order over random trees and random sequences of changes: same results, and the
// same draws from the generator (the two generators must end every query in the same state).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogeditor.h"
#include "dialogfilereader.h"
#include "dialogqueries.h"
#include "orderedkeys.h"
#include "treebuilder.h"

namespace {

// The reference: the queries as plain scans in pre-order over flat indexes.
namespace scan {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool equalsCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

std::string stored(std::string_view text) {
    return storableText(std::string(text));
}

std::string getanswerfromlist(const DialogTree& tree, std::string_view sentence, RandomGenerator& random) {
    const std::string wanted = stored(sentence);
    std::string result;
    const std::size_t n = tree.count();
    for (std::size_t i = 0; i < n; ++i) {
        if (tree.level(i) != 1 || !equalsCaseBlind(tree.text(i), wanted)) {
            continue;
        }
        if (!tree.hasChildren(i)) {
            return {};
        }
        std::size_t run = 0;
        while (i + 1 + run < n && tree.level(i + 1 + run) == 2) {
            ++run;
        }
        result = tree.text(i + 1 + random.draw(run));
    }
    return result;
}

std::string getrandomresponse(const DialogTree& tree, RandomGenerator& random) {
    std::vector<std::size_t> questions;
    for (std::size_t i = 0; i < tree.count(); ++i) {
        if (tree.level(i) == 1) {
            questions.push_back(i);
        }
    }
    if (questions.empty()) {
        return {};
    }
    for (auto it = questions.rbegin(); it != questions.rend(); ++it) {
        if (!tree.hasChildren(*it)) {
            return std::string(tree.text(*it));
        }
    }
    return std::string(tree.text(questions[random.draw(questions.size() - 1)]));
}

std::optional<std::size_t> firstQuestion(const DialogTree& tree, const std::string& text) {
    for (std::size_t i = 0; i < tree.count(); ++i) {
        if (tree.level(i) == 1 && tree.text(i) == text) {
            return i;
        }
    }
    return std::nullopt;
}

bool nodeexists(const DialogTree& tree, std::string_view text) {
    return firstQuestion(tree, stored(text)).has_value();
}

void addanswer(DialogTree& tree, std::string_view question, const std::string& answer) {
    const std::string wanted = stored(question);
    std::optional<std::size_t> found = firstQuestion(tree, wanted);
    if (!found) {
        if (tree.count() == 0) {
            tree.appendChild(std::nullopt, "Root");
        }
        found = tree.appendChild(0, wanted);
    }
    tree.appendChild(*found, answer);
}

}  // namespace scan

// Texts chosen to collide: case variants, exact duplicates, an accented letter in two cases,
// high bytes, the empty text, texts that only become storable, and texts used only as answers.
const std::vector<std::string> Texts = {
    "",
    "hi",
    "Hi",
    "HI",
    "hI",
    "hello",
    "Hello",
    "HELLO",
    "\xC4pfel",
    "\xE4pfel",
    "\xC4PFEL",
    "\xFF\xFE\x80",
    "\xFF\xFE\x80 ",
    "--Greetings--",
    "--greetings--",
    "--Whatever--",
    " hi",
    "\thi",
    "a\rb",
    "a b",
    "A B",
    "x",
    "X",
    "only an answer",
    "ONLY AN ANSWER",
    "[x]",
    "{x}",
};

// Sentences that are only ever asked, never stored, beside every text above.
const std::vector<std::string> Probes = {"never stored", "HI ", "h", "--WHATEVER--", "Only An Answer"};

class RandomSession {
public:
    explicit RandomSession(std::uint64_t seed) : m_engine(seed), m_indexed(seed), m_scanned(seed) {}

    // Applies `steps` random changes; after each, every query must agree. Returns the first
    // disagreement, or an empty text.
    std::string play(int steps) {
        start();
        for (int step = 0; step < steps; ++step) {
            const std::string change = changeOnce();
            if (std::string fault = compare(); !fault.empty()) {
                std::ostringstream out;
                out << "after step " << step << " (" << change << "), tree of " << m_tree.count()
                    << " nodes: " << fault;
                return out.str();
            }
        }
        return {};
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_engine); }
    bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
    const std::string& text() { return Texts[pick(Texts.size())]; }

    // A random tree: sometimes from file bytes (several top-level nodes, deep nodes), sometimes
    // by learning, sometimes empty.
    void start() {
        m_tree.clear();
        switch (pick(3)) {
            case 0:
                DialogFileReader::read(m_tree, randomFile());
                break;
            case 1:
                m_tree.appendChild(std::nullopt, "Root");
                for (int i = static_cast<int>(pick(30)); i > 0; --i) {
                    learn();
                }
                break;
            default:
                break;
        }
    }

    std::string randomFile() {
        std::string bytes;
        std::size_t depth = 0;
        for (int lines = 1 + static_cast<int>(pick(60)); lines > 0; --lines) {
            depth = bytes.empty() ? 0 : pick(depth + 2);
            bytes += std::string(depth, chance(50) ? '\t' : ' ');
            bytes += storableText(text()) + (chance(50) ? "\r\n" : "\n");
        }
        return bytes;
    }

    // A node picked at random, or nullopt in an empty tree.
    std::optional<std::size_t> anyNode() {
        return m_tree.count() == 0 ? std::nullopt : std::optional<std::size_t>(pick(m_tree.count()));
    }

    // One turn's learning as the reply engine does it.
    void learn() {
        const std::string& sentence = text();
        if (chance(60)) {
            addanswer(m_tree, text(), sentence);
        }
        if (!nodeexists(m_tree, sentence)) {
            addquestion(m_tree, sentence);
        }
    }

    std::string changeOnce() {
        switch (pick(14)) {
            case 0:
            case 1:
                learn();
                return "learn";
            case 2:
            case 3: {
                // addanswer through the index, against addanswer by scan on a copy.
                const std::string question = text();
                const std::string answer = text();
                DialogTree reference = m_tree;
                scan::addanswer(reference, question, answer);
                addanswer(m_tree, question, answer);
                if (linesOf(reference) != linesOf(m_tree)) {
                    m_fault = "addanswer put the answer elsewhere than the scan";
                }
                return "addanswer";
            }
            case 4:
                // Unguarded: exact duplicate questions.
                addquestion(m_tree, text());
                return "addquestion";
            case 5: {
                // The editor's Add, under a top-level node or a question.
                const auto selected = anyNode();
                if (checkAdd(m_tree, selected) == AddCheck::Ok) {
                    m_tree.appendChild(*selected, text());
                }
                return "editor add";
            }
            case 6: {
                // The editor's Delete, preferring questions with answers.
                std::optional<std::size_t> selected = anyNode();
                for (int tries = 0; tries < 8 && selected &&
                                    !(m_tree.level(*selected) == 1 && m_tree.hasChildren(*selected));
                     ++tries) {
                    selected = anyNode();
                }
                if (canDelete(m_tree, selected)) {
                    m_tree.remove(*selected);
                }
                return "editor delete";
            }
            case 7:
                // Any node may go through the tree itself, first children and top-level nodes too.
                if (const auto selected = anyNode()) {
                    m_tree.remove(*selected);
                }
                return "remove";
            case 8:
            case 9:
                // Modify and in-place edits, at any level.
                if (const auto selected = anyNode()) {
                    m_tree.setText(*selected, text());
                }
                return "set text";
            case 10: {
                // What only a file or the tree's own calls bring: nodes below answers, new top-level nodes.
                const auto selected = anyNode();
                if (selected && m_tree.level(*selected) >= 2 && chance(70)) {
                    m_tree.appendChild(*selected, text());
                } else {
                    m_tree.appendChild(std::nullopt, text());
                }
                return "deep or top-level append";
            }
            case 11: {
                // Reload: write the tree out as file bytes and read them back.
                std::string bytes;
                for (std::size_t i = 0; i < m_tree.count(); ++i) {
                    bytes += std::string(m_tree.level(i), '\t') + std::string(m_tree.text(i)) + "\r\n";
                }
                const std::vector<Line> before = linesOf(m_tree);
                m_tree.clear();
                DialogFileReader::read(m_tree, bytes);
                if (linesOf(m_tree) != before) {
                    m_fault = "reload changed the tree";
                }
                return "reload";
            }
            case 12:
                // Answer every unanswered question, so the draw over the first m - 1 questions runs.
                for (std::size_t i = m_tree.count(); i-- > 0;) {
                    if (m_tree.level(i) == 1 && !m_tree.hasChildren(i)) {
                        m_tree.appendChild(i, text());
                    }
                }
                return "answer all";
            default:
                if (chance(10)) {
                    m_tree.clear();
                    return "clear";
                }
                start();
                return "new tree";
        }
    }

    std::string compare() {
        if (!m_fault.empty()) {
            return m_fault;
        }
        std::vector<std::string> sentences = Texts;
        sentences.insert(sentences.end(), Probes.begin(), Probes.end());
        for (const std::string& sentence : sentences) {
            if (getanswerfromlist(m_tree, sentence, m_indexed) !=
                    scan::getanswerfromlist(m_tree, sentence, m_scanned) ||
                m_indexed != m_scanned) {
                return "getanswerfromlist(\"" + sentence + "\") differs";
            }
            if (nodeexists(m_tree, sentence) != scan::nodeexists(m_tree, sentence)) {
                return "nodeexists(\"" + sentence + "\") differs";
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (getrandomresponse(m_tree, m_indexed) != scan::getrandomresponse(m_tree, m_scanned) ||
                m_indexed != m_scanned) {
                return "getrandomresponse differs";
            }
        }
        return {};
    }

    std::mt19937_64 m_engine;
    RandomGenerator m_indexed;
    RandomGenerator m_scanned;
    DialogTree m_tree;
    std::string m_fault;
};

// Seeds per run of the test; PARLEYVANE_PROPERTY_CASES asks for a longer run.
int caseCount() {
    const char* const wanted = std::getenv("PARLEYVANE_PROPERTY_CASES");
    return wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 80;
}

}  // namespace

TEST(QuestionIndex, QueriesAgreeWithPlainScans) {
    const int cases = caseCount();
    for (int seed = 1; seed <= cases; ++seed) {
        const std::string fault = RandomSession(static_cast<std::uint64_t>(seed)).play(150);
        ASSERT_EQ(fault, "") << "seed " << seed;
    }
}

TEST(QuestionIndex, DrawOverManyAnsweredQuestionsFollowsPreOrder) {
    // Enough questions for the rank structure to hold many blocks, under two top-level nodes
    // whose questions interleave in id order but not in pre-order.
    DialogTree tree;
    tree.appendChild(std::nullopt, "Root");
    const NodeId second = tree.id(tree.appendChild(std::nullopt, "Second"));
    for (int i = 0; i < 5000; ++i) {
        const std::size_t parent = i % 3 == 0 ? *tree.indexOf(second) : 0;
        tree.appendChild(tree.appendChild(parent, std::to_string(i) + "q"), "a");
    }
    RandomGenerator indexed(5);
    RandomGenerator scanned(5);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(getrandomresponse(tree, indexed), scan::getrandomresponse(tree, scanned));
    }
    EXPECT_EQ(indexed, scanned);
}

TEST(OrderedKeys, RanksMatchASortedSet) {
    std::mt19937_64 engine(3);
    OrderedKeys keys;
    std::set<std::uint64_t> reference;
    for (int step = 0; step < 20000; ++step) {
        const std::uint64_t key = engine() % 6000;
        if (reference.contains(key)) {
            keys.erase(key);
            reference.erase(key);
        } else {
            keys.insert(key);
            reference.insert(key);
        }
        ASSERT_EQ(keys.size(), reference.size());
        if (step % 97 == 0 && !reference.empty()) {
            std::size_t rank = 0;
            for (const std::uint64_t k : reference) {
                ASSERT_EQ(keys.at(rank++), k) << "step " << step;
            }
            ASSERT_EQ(keys.last(), *reference.rbegin());
        }
    }
    // Emptying every block, from the front.
    while (!reference.empty()) {
        ASSERT_EQ(keys.at(0), *reference.begin());
        keys.erase(*reference.begin());
        reference.erase(reference.begin());
    }
    EXPECT_TRUE(keys.empty());
}
