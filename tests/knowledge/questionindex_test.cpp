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

// The reference: the tree as a plain list of pre-order lines, changed and asked by plain scans.
namespace scan {

using Tree = std::vector<Line>;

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

std::size_t subtreeEnd(const Tree& tree, std::size_t i) {
    std::size_t end = i + 1;
    while (end < tree.size() && tree[end].level > tree[i].level) {
        ++end;
    }
    return end;
}

bool hasChildren(const Tree& tree, std::size_t i) {
    return i + 1 < tree.size() && tree[i + 1].level > tree[i].level;
}

std::optional<std::size_t> parent(const Tree& tree, std::size_t i) {
    for (std::size_t p = i; p-- > 0;) {
        if (tree[p].level + 1 == tree[i].level) {
            return p;
        }
    }
    return std::nullopt;
}

std::size_t appendChild(Tree& tree, std::optional<std::size_t> parent, const std::string& text) {
    const std::size_t at = parent ? subtreeEnd(tree, *parent) : tree.size();
    tree.insert(tree.begin() + static_cast<std::ptrdiff_t>(at),
                Line{parent ? tree[*parent].level + 1 : 0, storableText(text)});
    return at;
}

void remove(Tree& tree, std::size_t i) {
    tree.erase(tree.begin() + static_cast<std::ptrdiff_t>(i),
               tree.begin() + static_cast<std::ptrdiff_t>(subtreeEnd(tree, i)));
}

std::string getanswerfromlist(const Tree& tree, std::string_view sentence, RandomGenerator& random) {
    const std::string wanted = storableText(std::string(sentence));
    std::string result;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].level != 1 || !equalsCaseBlind(tree[i].text, wanted)) {
            continue;
        }
        if (!hasChildren(tree, i)) {
            return {};
        }
        std::size_t run = 0;
        while (i + 1 + run < tree.size() && tree[i + 1 + run].level == 2) {
            ++run;
        }
        result = tree[i + 1 + random.draw(run)].text;
    }
    return result;
}

std::string getrandomresponse(const Tree& tree, RandomGenerator& random) {
    std::vector<std::size_t> questions;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].level == 1) {
            questions.push_back(i);
        }
    }
    if (questions.empty()) {
        return {};
    }
    for (auto it = questions.rbegin(); it != questions.rend(); ++it) {
        if (!hasChildren(tree, *it)) {
            return tree[*it].text;
        }
    }
    return tree[questions[random.draw(questions.size() - 1)]].text;
}

std::optional<std::size_t> firstQuestion(const Tree& tree, const std::string& text) {
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].level == 1 && tree[i].text == text) {
            return i;
        }
    }
    return std::nullopt;
}

bool nodeexists(const Tree& tree, std::string_view text) {
    return firstQuestion(tree, storableText(std::string(text))).has_value();
}

void addquestion(Tree& tree, const std::string& sentence) {
    if (tree.empty()) {
        tree.push_back({0, "Root"});
    }
    appendChild(tree, 0, sentence);
}

void addanswer(Tree& tree, std::string_view question, const std::string& answer) {
    const std::string wanted = storableText(std::string(question));
    std::optional<std::size_t> found = firstQuestion(tree, wanted);
    if (!found) {
        if (tree.empty()) {
            tree.push_back({0, "Root"});
        }
        found = appendChild(tree, 0, wanted);
    }
    appendChild(tree, *found, answer);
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

// How a file's bytes become the tree: through the reader, which builds the index once at the
// end, or one node at a time, as the index is kept in step by every other change.
enum class FileReading { Bulk, NodeByNode };

class RandomSession {
public:
    // Small leaves make even small trees span many of them.
    RandomSession(std::uint64_t seed, std::size_t leafLimit, FileReading reading)
        : m_engine(seed), m_indexed(seed), m_scanned(seed), m_tree(leafLimit), m_reading(reading) {}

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
        m_reference.clear();
        switch (pick(3)) {
            case 0:
                readFile(randomFile());
                break;
            case 1:
                appendChild(std::nullopt, "Root");
                for (int i = static_cast<int>(pick(30)); i > 0; --i) {
                    learn();
                }
                break;
            default:
                break;
        }
    }

    // File bytes, with the lines they hold put into the reference as they go.
    std::string randomFile() {
        std::string bytes;
        std::uint32_t depth = 0;
        for (int lines = 1 + static_cast<int>(pick(60)); lines > 0; --lines) {
            depth = m_reference.empty() ? 0 : static_cast<std::uint32_t>(pick(depth + 2));
            const std::string stored = storableText(text());
            bytes += std::string(depth, chance(50) ? '\t' : ' ') + stored + (chance(50) ? "\r\n" : "\n");
            m_reference.push_back({depth, stored});
        }
        return bytes;
    }

    void readFile(const std::string& bytes) {
        if (m_reading == FileReading::Bulk) {
            DialogFileReader::read(m_tree, bytes);
            return;
        }
        DialogTree parsed;
        DialogFileReader::read(parsed, bytes);
        m_tree.clear();
        for (const Line& line : linesOf(parsed)) {
            m_tree.appendLast(line.level, line.text);
        }
    }

    // A node picked at random, or nullopt in an empty tree.
    std::optional<std::size_t> anyNode() {
        return m_tree.count() == 0 ? std::nullopt : std::optional<std::size_t>(pick(m_tree.count()));
    }

    void appendChild(std::optional<std::size_t> parent, const std::string& text) {
        m_tree.appendChild(parent, text);
        scan::appendChild(m_reference, parent, text);
    }

    void remove(std::size_t index) {
        m_tree.remove(index);
        scan::remove(m_reference, index);
    }

    // One turn's learning as the reply engine does it.
    void learn() {
        const std::string& sentence = text();
        if (chance(60)) {
            const std::string& question = text();
            addanswer(m_tree, question, sentence);
            scan::addanswer(m_reference, question, sentence);
        }
        if (!nodeexists(m_tree, sentence)) {
            addquestion(m_tree, sentence);
            scan::addquestion(m_reference, sentence);
        }
    }

    std::string changeOnce() {
        switch (pick(14)) {
            case 0:
            case 1:
            case 2:
            case 3:
                learn();
                return "learn";
            case 4: {
                // Unguarded: exact duplicate questions.
                const std::string& sentence = text();
                addquestion(m_tree, sentence);
                scan::addquestion(m_reference, sentence);
                return "addquestion";
            }
            case 5: {
                // The editor's Add, under a top-level node or a question.
                const auto selected = anyNode();
                if (checkAdd(m_tree, selected) == AddCheck::Ok) {
                    appendChild(*selected, text());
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
                    remove(*selected);
                }
                return "editor delete";
            }
            case 7:
                // Any node may go through the tree itself, first children and top-level nodes too.
                if (const auto selected = anyNode()) {
                    remove(*selected);
                }
                return "remove";
            case 8:
            case 9:
                // Modify and in-place edits, at any level.
                if (const auto selected = anyNode()) {
                    const std::string& changed = text();
                    m_tree.setText(*selected, changed);
                    m_reference[*selected].text = storableText(changed);
                }
                return "set text";
            case 10: {
                // What only a file or the tree's own calls bring: nodes below answers, new top-level nodes.
                const auto selected = anyNode();
                if (selected && m_tree.level(*selected) >= 2 && chance(70)) {
                    appendChild(*selected, text());
                } else {
                    appendChild(std::nullopt, text());
                }
                return "deep or top-level append";
            }
            case 11: {
                // Reload: write the tree out as file bytes and read them back.
                std::string bytes;
                for (std::size_t i = 0; i < m_tree.count(); ++i) {
                    bytes += std::string(m_tree.level(i), '\t') + std::string(m_tree.text(i)) + "\r\n";
                }
                readFile(bytes);
                return "reload";
            }
            case 12:
                // Answer every unanswered question, so the draw over the first m - 1 questions runs.
                for (std::size_t i = m_reference.size(); i-- > 0;) {
                    if (m_reference[i].level == 1 && !scan::hasChildren(m_reference, i)) {
                        appendChild(i, text());
                    }
                }
                return "answer all";
            default:
                if (chance(10)) {
                    m_tree.clear();
                    m_reference.clear();
                    return "clear";
                }
                start();
                return "new tree";
        }
    }

    // The tree against the reference: its lines, and for some nodes the structure and the way
    // back from id to position; then every query.
    std::string compare() {
        if (linesOf(m_tree) != m_reference) {
            return "the tree differs from the reference";
        }
        for (int probe = 0; probe < 16 && m_tree.count() > 0; ++probe) {
            const std::size_t i = pick(m_tree.count());
            if (m_tree.indexOf(m_tree.id(i)) != i || m_tree.parent(i) != scan::parent(m_reference, i) ||
                m_tree.hasChildren(i) != scan::hasChildren(m_reference, i)) {
                return "node " + std::to_string(i) + " has another id, parent or children";
            }
        }
        std::vector<std::string> sentences = Texts;
        sentences.insert(sentences.end(), Probes.begin(), Probes.end());
        for (const std::string& sentence : sentences) {
            if (getanswerfromlist(m_tree, sentence, m_indexed) !=
                    scan::getanswerfromlist(m_reference, sentence, m_scanned) ||
                m_indexed != m_scanned) {
                return "getanswerfromlist(\"" + sentence + "\") differs";
            }
            if (nodeexists(m_tree, sentence) != scan::nodeexists(m_reference, sentence)) {
                return "nodeexists(\"" + sentence + "\") differs";
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (getrandomresponse(m_tree, m_indexed) != scan::getrandomresponse(m_reference, m_scanned) ||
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
    FileReading m_reading;
    scan::Tree m_reference;
};

// Everything the index answers about a tree, read through its queries, as one text.
std::string indexSummary(const DialogTree& tree) {
    const QuestionIndex& index = tree.questions();
    std::ostringstream out;
    for (std::size_t rank = 0; rank < index.questionCount(); ++rank) {
        const NodeId question = index.questionAt(rank);
        out << question << " under " << index.rootOf(question) << ", run " << index.answerRun(question)
            << (index.hasDeepAnswers(question) ? ", deep" : "") << ", answers";
        for (const NodeId answer : index.answers(question)) {
            out << ' ' << answer << (index.questionOf(answer) == question ? "" : " (elsewhere)");
        }
        out << ", same text";
        index.forEachCandidate(QuestionIndex::foldedHash(*tree.textOf(question)), [&](NodeId candidate) {
            out << ' ' << candidate;
            return true;
        });
        out << '\n';
    }
    const std::optional<NodeId> unanswered = index.lastUnanswered();
    out << "last unanswered " << (unanswered ? std::to_string(*unanswered) : "none");
    if (index.questionCount() > 0) {
        out << ", parents at the end " << index.lastAt(1) << ' ' << index.lastAt(2);
        if (!index.answers(index.lastAt(2)).empty()) {
            out << ' ' << index.lastAt(3);
        }
    }
    return out.str();
}

// Seeds per run of the test; PARLEYVANE_PROPERTY_CASES asks for a longer run.
int caseCount() {
    const char* const wanted = std::getenv("PARLEYVANE_PROPERTY_CASES");
    return wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 80;
}

}  // namespace

TEST(QuestionIndex, QueriesAgreeWithPlainScans) {
    const int cases = caseCount();
    for (int seed = 1; seed <= cases; ++seed) {
        const std::size_t leafLimits[] = {1, 2, 3, 5, 16, NodeSequence::DefaultLeafLimit};
        const std::size_t leafLimit = leafLimits[static_cast<std::size_t>(seed) % std::size(leafLimits)];
        for (const FileReading reading : {FileReading::Bulk, FileReading::NodeByNode}) {
            const std::string fault =
                RandomSession(static_cast<std::uint64_t>(seed), leafLimit, reading).play(150);
            ASSERT_EQ(fault, "") << "seed " << seed << ", leaves of " << leafLimit << ", files read "
                                 << (reading == FileReading::Bulk ? "in bulk" : "node by node");
        }
    }
}

TEST(QuestionIndex, BulkBuildEqualsNodeByNodeBuild) {
    // Random files (duplicate and case-variant questions, deep nodes, several top-level nodes),
    // built both ways into fresh trees, which therefore give the same ids; then the same learning
    // in both, which must find the bulk-built structures in the same state.
    std::mt19937_64 engine(11);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
    };
    for (int file = 0; file < 200; ++file) {
        std::string bytes;
        std::uint32_t depth = 0;
        for (std::size_t lines = 1 + pick(400); lines > 0; --lines) {
            depth =
                bytes.empty() ? 0 : static_cast<std::uint32_t>(pick(std::min<std::uint32_t>(depth + 2, 5)));
            bytes += std::string(depth, '\t') + storableText(Texts[pick(Texts.size())]) + "\r\n";
        }
        DialogTree bulk;
        DialogFileReader::read(bulk, bytes);
        DialogTree stepwise;
        for (const Line& line : linesOf(bulk)) {
            stepwise.appendLast(line.level, line.text);
        }
        SCOPED_TRACE("file " + std::to_string(file) + ":\n" + bytes);
        ASSERT_EQ(indexSummary(bulk), indexSummary(stepwise));
        for (int turn = 0; turn < 20; ++turn) {
            const std::string& question = Texts[pick(Texts.size())];
            const std::string& sentence = Texts[pick(Texts.size())];
            for (DialogTree* tree : {&bulk, &stepwise}) {
                addanswer(*tree, question, sentence);
                if (!nodeexists(*tree, sentence)) {
                    addquestion(*tree, sentence);
                }
            }
        }
        ASSERT_EQ(linesOf(bulk), linesOf(stepwise));
        ASSERT_EQ(indexSummary(bulk), indexSummary(stepwise));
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
    const scan::Tree reference = linesOf(tree);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(getrandomresponse(tree, indexed), scan::getrandomresponse(reference, scanned));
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
