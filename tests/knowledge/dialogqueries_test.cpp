/*
 * Pins down the dialog queries on small trees made by buildTree from (level, text) lines, where
 * level-1 nodes act as questions and the level-2 nodes right after them as their answers. Queries
 * take a seeded RandomGenerator. Tests that expect spread tally many calls and compare the counts,
 * while exact tests replay a second generator with the same seed. The learning functions
 * nodeexists, addquestion and addanswer are checked by comparing linesOf the tree afterwards and
 * by recording what the append observer hears.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dialogqueries.h"
#include "treebuilder.h"

namespace {

// Each tally is compared with Draws / k within Draws / 10 = 300; with fixed seeds the counts come
// out the same on every run.
constexpr int Draws = 3000;

// How often each text comes back over many calls with a fixed seed.
template <typename Query>
std::map<std::string, int> tally(Query query) {
    // std::map keeps its keys in byte order, so callers that list the keys get them sorted, and
    // the expected vectors below are written in that order, for example {"", "x"}.
    std::map<std::string, int> counts;
    for (int i = 0; i < Draws; ++i) {
        // An empty answer is counted under the empty-string key like any other text.
        ++counts[query()];
    }
    return counts;
}

}  // namespace

TEST(GetAnswerFromList, DrawsEachAnswerAboutEquallyOften) {
    const DialogTree tree =
        buildTree({{0, "Root"}, {1, "Hi"}, {2, "A"}, {2, "B"}, {2, "C"}, {1, "Other"}, {2, "X"}});
    RandomGenerator random(7);
    const auto counts = tally([&] { return getanswerfromlist(tree, "Hi", random); });
    // Only the three answers under "Hi" may show up; "X" belongs to the question "Other" and would
    // make the size 4.
    ASSERT_EQ(counts.size(), 3u);
    for (const auto& [answer, n] : counts) {
        SCOPED_TRACE(answer);
        // Expected 1000 per answer, accepted from 700 to 1300.
        EXPECT_NEAR(n, Draws / 3, Draws / 10);
    }
}

TEST(GetAnswerFromList, MatchesCaseBlindOnlyForAsciiLetters) {
    const DialogTree tree = buildTree({{0, "Root"},
                                       {1, "Hello World"},
                                       {2, "hello"},
                                       {1, "\xC4pfel"},  // Latin-1 capital A with diaeresis
                                       {2, "apples"},
                                       {1, "[x]"},
                                       {2, "brackets"}});
    struct Case {
        const char* sentence;
        const char* answer;
    };
    // Case folds only A to Z. A trailing space or a mere prefix does not match, and no match gives
    // "". '\xC4' and '\xE4' differ by 0x20 yet are not folded together, and neither are '[' and
    // '{', so a plain 0x20 bit flip would fail this table.
    const Case cases[] = {
        {"Hello World", "hello"},
        {"HELLO WORLD", "hello"},
        {"hello world", "hello"},
        {"Hello World ", ""},
        {"Hello", ""},
        {"\xC4PFEL", "apples"},
        {"\xE4pfel", ""},
        {"[X]", "brackets"},
        {"{x}", ""},
        {"", ""},
    };
    RandomGenerator random(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(getanswerfromlist(tree, c.sentence, random), c.answer);
    }
}

TEST(GetAnswerFromList, SeveralMatchingQuestions) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::vector<std::string> possible;
    };
    // Every question equal to the sentence is visited, even under a later top-level node. The last
    // match picks the answer, and meeting a match with no answers, first or last, yields "".
    const Case cases[] = {
        {"first answered, second not", buildTree({{0, "R"}, {1, "hi"}, {2, "a"}, {1, "HI"}}), {""}},
        {"first unanswered ends the scan", buildTree({{0, "R"}, {1, "hi"}, {1, "Hi"}, {2, "b"}}), {""}},
        {"both answered, the last decides",
         buildTree({{0, "R"}, {1, "hi"}, {2, "a1"}, {2, "a2"}, {1, "Hi"}, {2, "b1"}, {2, "b2"}}),
         {"b1", "b2"}},
        {"under another top-level node",
         buildTree({{0, "R"}, {1, "hi"}, {2, "a"}, {0, "R2"}, {1, "hi"}, {2, "b"}}),
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomGenerator random(3);
        // Each case gets its own generator with the same seed, so one case's draws do not shift
        // another's.
        const auto counts = tally([&] { return getanswerfromlist(c.tree, "hi", random); });
        std::vector<std::string> seen;
        for (const auto& entry : counts) {
            seen.push_back(entry.first);
        }
        EXPECT_EQ(seen, c.possible);
    }
}

TEST(GetAnswerFromList, DrawsOnceForEveryMatchPassed) {
    const DialogTree tree = buildTree({{0, "R"},
                                       {1, "hi"},
                                       {2, "a1"},
                                       {2, "a2"},
                                       {2, "a3"},
                                       {1, "hi"},
                                       {2, "b1"},
                                       {2, "b2"},
                                       {2, "b3"},
                                       {2, "b4"},
                                       {2, "b5"}});
    RandomGenerator random(99);
    RandomGenerator reference(99);
    const char* answers[] = {"b1", "b2", "b3", "b4", "b5"};
    // Each call spends one draw over the first match's 3 answers before the second match draws
    // over its 5. Drawing 3 and then 5 on the reference generator keeps both generators in step
    // for all 50 calls.
    for (int i = 0; i < 50; ++i) {
        reference.draw(3);
        EXPECT_EQ(getanswerfromlist(tree, "hi", random), answers[reference.draw(5)]);
    }
}

TEST(GetAnswerFromList, AnswerRunBoundaries) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::vector<std::string> possible;
    };
    // An answer run is the level-2 nodes right after the question. It ends at the tree's end, at
    // the next level-1 node, or after an answer that has a deeper child, so "never" is out of
    // reach. An empty answer text is still a candidate.
    const Case cases[] = {
        {"answers are the last nodes of the tree",
         buildTree({{0, "R"}, {1, "Other"}, {1, "q"}, {2, "a"}, {2, "b"}}),
         {"a", "b"}},
        {"run ends before the next question",
         buildTree({{0, "R"}, {1, "q"}, {2, "a"}, {1, "next"}, {2, "n"}}),
         {"a"}},
        {"an answer with nodes below ends the run",
         buildTree({{0, "R"}, {1, "q"}, {2, "a"}, {3, "below"}, {2, "never"}}),
         {"a"}},
        {"an empty answer can be drawn", buildTree({{0, "R"}, {1, "q"}, {2, ""}, {2, "x"}}), {"", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomGenerator random(5);
        const auto counts = tally([&] { return getanswerfromlist(c.tree, "q", random); });
        std::vector<std::string> seen;
        for (const auto& entry : counts) {
            seen.push_back(entry.first);
        }
        EXPECT_EQ(seen, c.possible);
    }
}

TEST(SpecialQuestions, GreetingAndWhatever) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::string greeting;
        std::string whatever;
    };
    // Both look for the level-1 questions --Greetings-- and --Whatever-- case-blind and return ""
    // when the question is missing or unanswered. The same texts at answer level are ignored.
    const Case cases[] = {
        {"empty tree", DialogTree(), "", ""},
        {"neither question", buildTree({{0, "Root"}, {1, "hi"}, {2, "hello"}}), "", ""},
        {"questions without answers", buildTree({{0, "Root"}, {1, "--Greetings--"}, {1, "--Whatever--"}}), "",
         ""},
        {"answered",
         buildTree({{0, "Root"}, {1, "--Greetings--"}, {2, "Welcome"}, {1, "--Whatever--"}, {2, "Hm"}}),
         "Welcome", "Hm"},
        {"found case-blind",
         buildTree({{0, "Root"}, {1, "--greetings--"}, {2, "Hey"}, {1, "--WHATEVER--"}, {2, "So?"}}), "Hey",
         "So?"},
        {"an answer-level text does not count",
         buildTree({{0, "Root"}, {1, "q"}, {2, "--Greetings--"}, {2, "--Whatever--"}}), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomGenerator random(11);
        EXPECT_EQ(randomgreeting(c.tree, random), c.greeting);
        EXPECT_EQ(getwhateverresponse(c.tree, random), c.whatever);
    }
}

TEST(GetRandomResponse, PrefersTheLastUnansweredQuestion) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::string question;
    };
    // The last unanswered question in tree order wins, across top-level nodes. A lone question is
    // returned whether it is answered or not, and a tree without questions gives "".
    const Case cases[] = {
        {"middle one unanswered", buildTree({{0, "R"}, {1, "Q1"}, {2, "a"}, {1, "Q2"}, {1, "Q3"}, {2, "c"}}),
         "Q2"},
        {"the last of several unanswered", buildTree({{0, "R"}, {1, "Q1"}, {1, "Q2"}, {1, "Q3"}, {2, "c"}}),
         "Q2"},
        {"only question, answered", buildTree({{0, "R"}, {1, "Q1"}, {2, "a"}}), "Q1"},
        {"only question, unanswered", buildTree({{0, "R"}, {1, "Q1"}}), "Q1"},
        {"unanswered under another top-level node",
         buildTree({{0, "R"}, {1, "Q1"}, {0, "R2"}, {1, "Q2"}, {2, "b"}}), "Q1"},
        {"no question at all", buildTree({{0, "R"}}), ""},
        {"empty tree", DialogTree(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomGenerator random(13);
        EXPECT_EQ(getrandomresponse(c.tree, random), c.question);
    }
}

// With every question answered, the last one (Q3) is never returned, while Q1 and Q2 each come
// near 1500 of 3000.
TEST(GetRandomResponse, AllAnsweredDrawsAmongAllButTheLast) {
    const DialogTree tree =
        buildTree({{0, "R"}, {1, "Q1"}, {2, "a"}, {1, "Q2"}, {2, "b"}, {1, "Q3"}, {2, "c"}});
    RandomGenerator random(17);
    const auto counts = tally([&] { return getrandomresponse(tree, random); });
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_NEAR(counts.at("Q1"), Draws / 2, Draws / 10);
    EXPECT_NEAR(counts.at("Q2"), Draws / 2, Draws / 10);
}

TEST(Learning, NodeExistsIsExactAndAddQuestionAppendsUnderNodeZero) {
    DialogTree tree = buildTree({{0, "Root"}, {1, "hello"}, {2, "an answer"}, {0, "Second"}, {1, "other"}});
    // Only level-1 texts count, matched exactly and under any top-level node, so answers, roots
    // and other case spellings are not found.
    EXPECT_TRUE(nodeexists(tree, "hello"));
    EXPECT_TRUE(nodeexists(tree, "other"));
    EXPECT_FALSE(nodeexists(tree, "HELLO"));
    EXPECT_FALSE(nodeexists(tree, "an answer"));
    EXPECT_FALSE(nodeexists(tree, "Root"));

    // The question becomes the last child of node 0, after the earlier question's answer and
    // before the second top-level node.
    addquestion(tree, "HELLO");
    EXPECT_EQ(linesOf(tree),
              (std::vector<Line>{
                  {0, "Root"}, {1, "hello"}, {2, "an answer"}, {1, "HELLO"}, {0, "Second"}, {1, "other"}}));
    EXPECT_TRUE(nodeexists(tree, "HELLO"));
    // Both now match either sentence, and the new one has no answers.
    RandomGenerator random(1);
    EXPECT_EQ(getanswerfromlist(tree, "hello", random), "");
    EXPECT_EQ(getanswerfromlist(tree, "HELLO", random), "");
}

TEST(Learning, AddAnswerPlacement) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::string question;
        std::vector<Line> after;
    };
    // The answer goes after the existing answers of the first level-1 node equal to the question,
    // and repeated answers are kept. Without such a node, the question is first added as the last
    // child of node 0, and an empty tree first gets a root named Root.
    const Case cases[] = {
        {"first of two equal questions",
         buildTree({{0, "R"}, {1, "q"}, {2, "a"}, {1, "q"}}),
         "q",
         {{0, "R"}, {1, "q"}, {2, "a"}, {2, "new"}, {1, "q"}}},
        {"same answer twice is kept twice",
         buildTree({{0, "R"}, {1, "q"}, {2, "new"}}),
         "q",
         {{0, "R"}, {1, "q"}, {2, "new"}, {2, "new"}}},
        {"missing question is created under node 0",
         buildTree({{0, "R"}, {1, "q"}, {0, "R2"}}),
         "gone",
         {{0, "R"}, {1, "q"}, {1, "gone"}, {2, "new"}, {0, "R2"}}},
        {"an answer-level text is not a question",
         buildTree({{0, "R"}, {1, "q"}, {2, "gone"}}),
         "gone",
         {{0, "R"}, {1, "q"}, {2, "gone"}, {1, "gone"}, {2, "new"}}},
        {"compared exactly",
         buildTree({{0, "R"}, {1, "Q"}}),
         "q",
         {{0, "R"}, {1, "Q"}, {1, "q"}, {2, "new"}}},
        {"empty tree gets a root", DialogTree(), "q", {{0, "Root"}, {1, "q"}, {2, "new"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTree tree = c.tree;
        addanswer(tree, c.question, "new");
        EXPECT_EQ(linesOf(tree), c.after);
    }
}

TEST(Learning, AddQuestionIntoAnEmptyTreeCreatesTheRoot) {
    DialogTree tree;
    addquestion(tree, "first");
    // This is the same root text that addanswer creates on an empty tree.
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "first"}}));
}

TEST(Learning, SentencesAreFoundInTheFormTheTreeStores) {
    DialogTree tree = buildTree({{0, "Root"}});
    // Sentences are turned into their stored form, with leading blanks cut, before lookup and
    // insertion, so " hi", "\thi" and " HI" all reach the question "hi".
    ASSERT_FALSE(nodeexists(tree, " hi"));
    addquestion(tree, " hi");
    EXPECT_TRUE(nodeexists(tree, " hi"));
    addanswer(tree, "\thi", "there");
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "hi"}, {2, "there"}}));
    RandomGenerator random(1);
    EXPECT_EQ(getanswerfromlist(tree, " HI", random), "there");
}

TEST(Learning, LearnedNodesReachTheObserverInOrder) {
    DialogTree tree = buildTree({{0, "Root"}});
    std::vector<Line> seen;
    tree.setAppendObserver([&](const DialogTree& t, std::size_t i, std::optional<NodeId>) {
        seen.push_back({t.level(i), std::string(t.text(i))});
    });
    addquestion(tree, "q");
    addanswer(tree, "other", "a");
    // The observer hears each node once as it is added; addanswer on an unknown question reports
    // the new question before its answer.
    EXPECT_EQ(seen, (std::vector<Line>{{1, "q"}, {1, "other"}, {2, "a"}}));
}
