/*
 * Exercises DialogTree, a flat list of nodes in tree order where a node's descendants follow it at
 * greater levels. Each node holds a level, a text and a NodeId that stays with the node while
 * indices shift. The tests cover where appends land, removal of whole subtrees, per-index
 * structure queries, the out_of_range guard on every index, the append and change observers, text
 * cut to its storable form, and replaying recorded changes through apply() to rebuild an equal
 * tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogtree.h"
#include "treebuilder.h"

using namespace std::string_literals;

namespace {

// Root with three questions; the first two have answers.
DialogTree sampleTree() {
    // Indices: Root 0, Q1 1, A1 2, A2 3, Q2 4, B1 5, Q3 6.
    return buildTree({{0, "Root"}, {1, "Q1"}, {2, "A1"}, {2, "A2"}, {1, "Q2"}, {2, "B1"}, {1, "Q3"}});
}

}  // namespace

TEST(DialogTree, AppendUnderMiddleNodeGoesAfterItsLastDescendant) {
    DialogTree tree = sampleTree();
    const NodeId q2 = tree.id(4);
    const NodeId q3 = tree.id(6);

    // appendChild returns the new index. A3 lands after A2 at 4 and pushes Q2 to 5. Q4 goes after
    // the whole of Root's subtree at 8, and a new root goes to the end at 9.
    EXPECT_EQ(tree.appendChild(1, "A3"), 4u);
    EXPECT_EQ(tree.appendChild(0, "Q4"), 8u);
    EXPECT_EQ(tree.appendChild(std::nullopt, "Second root"), 9u);

    const std::vector<Line> expected{{0, "Root"}, {1, "Q1"}, {2, "A1"}, {2, "A2"}, {2, "A3"},
                                     {1, "Q2"},   {2, "B1"}, {1, "Q3"}, {1, "Q4"}, {0, "Second root"}};
    EXPECT_EQ(linesOf(tree), expected);
    // Ids follow their nodes while the flat indices shift.
    EXPECT_EQ(tree.indexOf(q2), 5u);
    EXPECT_EQ(tree.indexOf(q3), 7u);
}

TEST(DialogTree, RemoveTakesTheWholeSubtree) {
    DialogTree tree = sampleTree();
    const NodeId a1 = tree.id(2);
    const NodeId q2 = tree.id(4);

    // Removing Q1 at index 1 also drops A1 and A2, so A1's id no longer resolves and Q2 moves from
    // 4 to 1.
    tree.remove(1);
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "Q2"}, {2, "B1"}, {1, "Q3"}}));
    EXPECT_EQ(tree.indexOf(a1), std::nullopt);
    EXPECT_EQ(tree.indexOf(q2), 1u);

    // Deleting the last child clears hasChildren.
    tree.remove(2);
    EXPECT_FALSE(tree.hasChildren(1));
    // The last node of the tree can go too.
    tree.remove(2);
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "Q2"}}));
}

TEST(DialogTree, StructureQueriesPerNode) {
    const DialogTree tree = buildTree({{0, "Root"},
                                       {1, "Q1"},
                                       {2, "A1"},
                                       {3, "deep"},
                                       {2, "A2"},
                                       {1, "Q2"},
                                       {2, "B1"},
                                       {0, "Second"},
                                       {1, "R1"}});
    struct Case {
        std::size_t index;
        std::optional<std::size_t> parent;
        std::size_t sibling;
        bool children;
    };
    // sibling is the position among the parent's children. Top-level nodes count as siblings of
    // each other, so "Second" is 1.
    const Case cases[] = {
        {0, std::nullopt, 0, true}, {1, 0, 0, true}, {2, 1, 0, true},  {3, 2, 0, false},
        {4, 1, 1, false},           {5, 0, 1, true}, {6, 5, 0, false}, {7, std::nullopt, 1, true},
        {8, 7, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        EXPECT_EQ(tree.parent(c.index), c.parent);
        EXPECT_EQ(tree.siblingIndex(c.index), c.sibling);
        EXPECT_EQ(tree.isFirstChild(c.index), c.sibling == 0);
        EXPECT_EQ(tree.hasChildren(c.index), c.children);
    }
}

TEST(DialogTree, EveryIndexAccessorRejectsAnIndexOutsideTheTree) {
    DialogTree tree = sampleTree();
    const std::size_t bad = tree.count();
    // Each call must throw std::out_of_range with the text "Invalid index", for index count() as
    // well as SIZE_MAX. The count check after the loop shows that none of them altered the tree.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"text", [&] { (void)tree.text(bad); }},
        {"level", [&] { (void)tree.level(bad); }},
        {"id", [&] { (void)tree.id(bad); }},
        {"parent", [&] { (void)tree.parent(bad); }},
        {"hasChildren", [&] { (void)tree.hasChildren(bad); }},
        {"siblingIndex", [&] { (void)tree.siblingIndex(bad); }},
        {"isFirstChild", [&] { (void)tree.isFirstChild(bad); }},
        {"setText", [&] { tree.setText(bad, "x"); }},
        {"appendChild", [&] { tree.appendChild(bad, "x"); }},
        {"remove", [&] { tree.remove(bad); }},
        {"huge index", [&] { (void)tree.text(static_cast<std::size_t>(-1)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Invalid index");
        }
    }
    EXPECT_EQ(tree.count(), 7u);
    // On an empty tree, index 0 is already outside.
    EXPECT_THROW((void)DialogTree().text(0), std::out_of_range);
}

TEST(DialogTree, ObserverSeesEachAppendChildAfterItHappened) {
    DialogTree tree = sampleTree();
    std::vector<Line> seen;
    tree.setAppendObserver([&](const DialogTree& t, std::size_t index, std::optional<NodeId>) {
        seen.push_back({t.level(index), std::string(t.text(index))});
    });

    // Only appendChild reaches the append observer; the appendLast call is missing from the
    // expected list.
    tree.appendChild(4, "B2");
    tree.appendChild(0, "Q4");
    tree.appendLast(0, "not observed");
    EXPECT_EQ(seen, (std::vector<Line>{{2, "B2"}, {1, "Q4"}}));
}

TEST(DialogTree, AppendLastRefusesALevelJump) {
    DialogTree tree;
    // appendLast accepts a level at most one deeper than the last node's, and level 0 for the
    // first node; "Next root" shows that it may climb back up any number of levels.
    EXPECT_THROW(tree.appendLast(1, "orphan"), std::invalid_argument);
    tree.appendLast(0, "Root");
    EXPECT_THROW(tree.appendLast(2, "too deep"), std::invalid_argument);
    tree.appendLast(1, "Q");
    tree.appendLast(2, "A");
    tree.appendLast(0, "Next root");
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "Q"}, {2, "A"}, {0, "Next root"}}));
}

TEST(DialogTree, IdsAreNeverReused) {
    DialogTree tree = sampleTree();
    // After removal and clear(), eleven new nodes must still not take the old id.
    const NodeId old = tree.id(6);
    tree.remove(6);
    tree.clear();
    EXPECT_EQ(tree.count(), 0u);
    tree.appendChild(std::nullopt, "Root");
    for (int i = 0; i < 10; ++i) {
        tree.appendChild(0, "Q");
    }
    EXPECT_EQ(tree.indexOf(old), std::nullopt);
}

TEST(DialogTree, TextsSurviveReplacementsDeletionsAndTheirCleanUp) {
    // Enough replaced and deleted text that the tree reclaims the space several times over.
    DialogTree tree;
    const std::size_t root = tree.appendChild(std::nullopt, "Root");
    std::vector<std::string> expected{"Root"};
    for (int q = 0; q < 200; ++q) {
        const std::size_t question = tree.appendChild(root, "Q" + std::to_string(q));
        tree.appendChild(question, std::string(3000, static_cast<char>('a' + q % 26)));
    }
    for (int round = 0; round < 6; ++round) {
        // Even indices from 2 hold the answers. Each round replaces all of them with 4000-byte
        // texts and drops the last question pair, so after 6 rounds 200 - 6 = 194 pairs remain.
        for (std::size_t i = 2; i < tree.count(); i += 2) {
            tree.setText(i, std::to_string(round) + std::string(4000, 'x') + std::to_string(i));
        }
        tree.remove(tree.count() - 2);  // the last question and its answer
    }
    ASSERT_EQ(tree.count(), 1u + 2 * 194);
    for (std::size_t i = 2; i < tree.count(); i += 2) {
        // The texts from the last round (5) must have survived every space reclaim. The question
        // at odd index i still reads Q(i/2 - 1).
        EXPECT_EQ(tree.text(i), "5" + std::string(4000, 'x') + std::to_string(i));
        EXPECT_EQ(tree.text(i - 1), "Q" + std::to_string(i / 2 - 1));
    }
    EXPECT_EQ(tree.text(0), "Root");
}

TEST(StorableText, RemovesWhatTheFileCannotCarry) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Leading spaces and tabs are cut after CR, LF and NUL each turn into one space, so CR LF
    // gives two spaces and "\r\n x" gives "x". Trailing blanks, inner tabs and high bytes stay.
    // isStorableText is true exactly when nothing would change.
    const Case cases[] = {
        {"plain", "Hello there", "Hello there"},
        {"empty", "", ""},
        {"leading blanks", " \t \tHi", "Hi"},
        {"only blanks", " \t ", ""},
        {"trailing blanks kept", "Hi \t", "Hi \t"},
        {"inner tab kept", "a\tb", "a\tb"},
        {"line breaks", "a\rb\nc\r\nd", "a b c  d"},
        {"leading line break", "\r\n x", "x"},
        {"NUL", "a\0b"s, "a b"},
        {"high bytes", "\x80\xA0\xFF", "\x80\xA0\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storableText(c.in), c.out);
        EXPECT_EQ(isStorableText(c.in), c.in == c.out);
    }
}

TEST(StorableText, AppliedByEveryWayIntoTheTree) {
    DialogTree tree;
    tree.appendChild(std::nullopt, " Root\r\n");
    tree.appendChild(0, "\tQ");
    // appendChild, appendLast and setText all store the cut form, including the NUL turned into a
    // space.
    tree.appendLast(2, "\t\tA\0B"s);
    tree.setText(0, "\nRoot");
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}, {1, "Q"}, {2, "A B"}}));
}

// Every change reported to the change observer, made again with apply() on a copy of the tree as
// it was, gives the same tree: what the server's journal relies on when it replays. Neither
// observer hears of the changes made again.
TEST(DialogTree, ChangesMadeAgainGiveTheSameTree) {
    const std::vector<Line> start{{0, "Root"}, {1, "Q1"}, {2, "A1"}, {1, "Q2"}};
    DialogTree tree(4);
    DialogTree again(4);
    for (const Line& line : start) {
        tree.appendLast(line.level, line.text);
        again.appendLast(line.level, line.text);
    }
    std::vector<std::pair<DialogTree::Change, std::string>> changes;
    tree.setChangeObserver(
        [&](const DialogTree::Change& change) { changes.emplace_back(change, std::string(change.text)); });
    int heard = 0;
    again.setAppendObserver([&](const DialogTree&, std::size_t, std::optional<NodeId>) { ++heard; });
    again.setChangeObserver([&](const DialogTree::Change&) { ++heard; });

    std::mt19937 random(11);
    for (int step = 0; step < 2000; ++step) {
        const std::size_t n = tree.count();
        // Every seventh text starts with " \r", so texts that need cutting go through both trees.
        const std::string text = (step % 7 == 0 ? " \r" : "") + std::to_string(step);
        switch (random() % 12) {
            case 0:
                tree.appendChild(std::nullopt, text);
                break;
            case 1:
                // The level is either one deeper than the last node's or equal to it, and 0 on an
                // empty tree, so appendLast never throws here.
                tree.appendLast(n == 0 ? 0 : tree.level(n - 1) + 1 - random() % 2, text);
                break;
            case 2:
                if (n > 0) {
                    // One time in three the root's text is copied onto a node, so equal texts
                    // appear in the tree.
                    tree.setText(random() % n, random() % 3 == 0 ? std::string(tree.text(0)) : text);
                }
                break;
            case 3:
            case 4:
                if (n > 1) {
                    // Index 0 is never picked here, so a root only goes away through clear().
                    tree.remove(1 + random() % (n - 1));
                }
                break;
            case 5:
                if (random() % 50 == 0) {
                    tree.clear();
                }
                break;
            default:
                if (n > 0) {
                    tree.appendChild(random() % n, text);
                } else {
                    tree.appendChild(std::nullopt, text);
                }
        }
    }
    // The replay only means something if many changes were recorded.
    ASSERT_GT(changes.size(), 1000u);
    for (auto& [change, text] : changes) {
        change.text = text;
        again.apply(change);
    }
    EXPECT_EQ(linesOf(again), linesOf(tree));
    EXPECT_EQ(heard, 0);
    for (std::size_t i = 0; i < tree.count(); ++i) {
        // The per-question answer lists reached through questions() must agree in size for every
        // level-1 node as well.
        if (tree.level(i) == 1) {
            EXPECT_EQ(again.questions().answers(again.id(i)).size(),
                      tree.questions().answers(tree.id(i)).size());
        }
    }
}

TEST(DialogTree, AChangeThatDoesNotFitIsRefused) {
    DialogTree tree;
    tree.appendLast(0, "Root");
    using Kind = DialogTree::Change::Kind;
    // A parent index beyond the tree, removing index 1 from a one-node tree, a level jump and an
    // unknown Kind all throw, and none of them leaves a trace in the tree.
    EXPECT_THROW(tree.apply({Kind::AppendChild, 5, "x"}), std::out_of_range);
    EXPECT_THROW(tree.apply({Kind::Remove, 1, {}}), std::out_of_range);
    EXPECT_THROW(tree.apply({Kind::AppendLast, 2, "x"}), std::invalid_argument);
    EXPECT_THROW(tree.apply({static_cast<Kind>(9), 0, {}}), std::invalid_argument);
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}}));
}
