/*
 * Tests the dialog-tree text search in two forms: the one-pass findNode, which takes a node index,
 * and the resumable, id-based find that works a few nodes at a time. The first group pins the
 * rules of a single search with hand-traced tables: where the search starts, case folding,
 * wrap-around, and the empty and out-of-range inputs. The chunked tests then use findNode as the
 * reference. They compare findNodeInChunks with it for every start and piece size. They count how
 * many times it takes the tree, and check that ResumableFind still ends and lands correctly when
 * the tree is edited between pieces.
 */
#include "treesearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "treebuilder.h"

namespace {

constexpr auto Forward = SearchDirection::Forward;
constexpr auto Backward = SearchDirection::Backward;

// Indices in this tree are 0 Root, 1 Hello there, 2 hi, 3 HELLO back, 4 What is this?, 5 a
// hello-ish thing, 6 Other. The search starts after the current node and looks at the current node
// last, so from 5 forward it wraps to 1, and "what" from 4 comes back to 4.
TEST(TreeSearch, NextMatchInTreeOrderWrappingRound) {
    const DialogTree tree = buildTree({{0, "Root"},
                                       {1, "Hello there"},
                                       {2, "hi"},
                                       {2, "HELLO back"},
                                       {1, "What is this?"},
                                       {2, "a hello-ish thing"},
                                       {0, "Other"}});
    struct Case {
        const char* name;
        // nullopt means there is no current node; forward then starts at index 0 and backward at
        // the last index.
        std::optional<std::size_t> from;
        const char* needle;
        SearchDirection direction;
        // The index of the expected match, or nullopt when no node's text contains the needle.
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"no current node: the first match", std::nullopt, "hello", Forward, 1},
        {"after the current node", 1, "hello", Forward, 3},
        {"case-blind both ways", 3, "HeLLo", Forward, 5},
        {"wraps round to the start", 5, "hello", Forward, 1},
        {"backward before the current node", 3, "hello", Backward, 1},
        {"backward wraps round to the end", 1, "hello", Backward, 5},
        {"backward without a current node: the last match", std::nullopt, "o", Backward, 6},
        {"the only match is the current node itself", 4, "what", Forward, 4},
        {"no match", 0, "absent", Forward, std::nullopt},
        {"empty needle finds nothing", 0, "", Forward, std::nullopt},
        {"needle longer than every text", 0, "a hello-ish thing and more", Forward, std::nullopt},
        {"a text that is the needle exactly", 0, "other", Forward, 6},
        {"a current node beyond the end counts as none", 99, "root", Forward, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findNode(tree, c.from, c.needle, c.direction), c.found);
    }
}

// Only A to Z fold, so a non-letter ASCII byte, or any byte above 127, matches only itself, even
// when it sits 32 away from a letter.
TEST(TreeSearch, OnlyAsciiLettersFoldAndOtherBytesMatchExactly) {
    const DialogTree tree = buildTree({{0, "Root"}, {1, "caf\xC3\xA9 [AZ@]"}, {1, "\xC3\x89t\xC3\xA9"}});
    EXPECT_EQ(findNode(tree, std::nullopt, "CAF\xC3\xA9", Forward), 1u);
    EXPECT_EQ(findNode(tree, std::nullopt, "[az@]", Forward), 1u);
    EXPECT_EQ(findNode(tree, std::nullopt, "\xC3\xA9t", Forward), std::nullopt);  // É is not é
    EXPECT_EQ(findNode(tree, std::nullopt, "`", Forward), std::nullopt);          // '@' + 32 is not '`'
}

// Both a missing current node and index 0, which names nothing here, must give nullopt rather than
// touch a node.
TEST(TreeSearch, EmptyTreeFindsNothing) {
    const DialogTree tree;
    EXPECT_EQ(findNode(tree, std::nullopt, "x", Forward), std::nullopt);
    EXPECT_EQ(findNode(tree, 0, "x", Backward), std::nullopt);
}

// The window finds in pieces; whatever the piece size, it finds what the one pass finds.
TEST(TreeSearch, ChunkedFindFindsWhatOnePassFinds) {
    const DialogTree trees[] = {
        buildTree({{0, "Root"},
                   {1, "Hello there"},
                   {2, "hi"},
                   {2, "HELLO back"},
                   {1, "What is this?"},
                   {2, "a hello-ish thing"},
                   {0, "Other"}}),
        buildTree({{0, "Root"}}),
        buildTree({{0, "aa"}, {1, "aa"}, {2, "aa"}, {1, "b"}, {0, "aa"}}),
    };
    const char* const needles[] = {"hello", "o", "aa", "absent", ""};
    const std::size_t chunks[] = {1, 2, 3, 5, SIZE_MAX};
    for (const DialogTree& tree : trees) {
        // Hands each piece the tree directly, so only the piece logic is under test.
        const auto withTree = [&](auto&& piece) { piece(tree); };
        for (const char* needle : needles) {
            for (const SearchDirection direction : {Forward, Backward}) {
                // Every node as the current one, then none, then an id that names no node.
                for (std::size_t from = 0; from <= tree.count() + 1; ++from) {
                    const std::optional<std::size_t> fromIndex =
                        from < tree.count() ? std::optional<std::size_t>(from) : std::nullopt;
                    // Both extra starts leave fromIndex empty, so the reference result treats the
                    // unknown id 999999 the same as no current node.
                    const std::optional<NodeId> fromId =
                        fromIndex ? std::optional<NodeId>(tree.id(*fromIndex))
                                  : (from == tree.count() ? std::nullopt : std::optional<NodeId>(999999));
                    const std::optional<std::size_t> expected = findNode(tree, fromIndex, needle, direction);
                    // A chunk of SIZE_MAX covers the whole tree in one piece; chunk 1 stops after
                    // every node.
                    for (const std::size_t chunk : chunks) {
                        SCOPED_TRACE(std::string(tree.text(0)) + " needle '" + needle + "' " +
                                     (direction == Forward ? "forward" : "backward") + " from " +
                                     std::to_string(from) + " chunk " + std::to_string(chunk));
                        const std::optional<NodeId> found =
                            findNodeInChunks(withTree, fromId, needle, direction, chunk);
                        // Results are compared as ids, since the chunked find reports NodeIds and
                        // not indices.
                        EXPECT_EQ(found, expected ? std::optional<NodeId>(tree.id(*expected)) : std::nullopt);
                    }
                }
            }
        }
    }
}

// Each hold of the tree looks at one piece: a find over n nodes takes the tree n / piece times,
// rounded up, never fewer (a longer hold) and never more.
TEST(TreeSearch, ChunkedFindHoldsTheTreeForOnePieceAtATime) {
    DialogTree tree;
    tree.appendLast(0, "Root");
    // With 4 * FindChunkNodes + 2 nodes the last piece is partial: if FindChunkNodes were 4, 18
    // nodes give (18 + 3) / 4 = 5 pieces.
    for (std::size_t i = 0; i < 4 * FindChunkNodes; ++i) {
        tree.appendLast(1, "q" + std::to_string(i));
    }
    tree.appendLast(1, "needle");
    const std::size_t pieces = (tree.count() + FindChunkNodes - 1) / FindChunkNodes;
    struct Case {
        const char* name;
        const char* needle;
        SearchDirection direction;
        bool found;
    };
    const Case cases[] = {
        {"forward to the last node", "needle", Forward, true},
        {"backward through every node", "absent", Backward, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t holds = 0;
        // Counts each hold of the tree; findNodeInChunks is called without a piece size, so the
        // holds must match pieces computed from FindChunkNodes.
        const auto withTree = [&](auto&& piece) {
            ++holds;
            piece(tree);
        };
        // Both cases visit every node: "needle" is the last node going forward from none, and
        // "absent" matches nothing.
        EXPECT_EQ(findNodeInChunks(withTree, std::nullopt, c.needle, c.direction).has_value(), c.found);
        EXPECT_EQ(holds, pieces);
    }
}

// Between two pieces the connection threads may learn nodes and the operator may delete some;
// the find goes on from the node it reached, by id, and always ends.
TEST(TreeSearch, ChunkedFindGoesOnAfterTheTreeChanged) {
    struct Case {
        const char* name;
        std::optional<std::size_t> from;
        const char* needle;
        SearchDirection direction;
        std::function<void(DialogTree&)> between;  // after the first node was looked at
        std::optional<std::size_t> found;          // in the changed tree
    };
    // Root / Q1 (A1) / Q2 (A2)
    const Case cases[] = {
        {"a node learned ahead is found", std::nullopt, "learned", Forward,
         [](DialogTree& t) { t.appendChild(3, "learned"); }, 5},
        {"a node learned behind is found after the wrap", 3, "learned", Forward,
         [](DialogTree& t) { t.appendChild(1, "learned"); }, 3},
        {"a node learned before the place shifts nothing", 2, "a2", Forward,
         [](DialogTree& t) { t.appendChild(1, "A1b"); }, 5},
        {"the node reached is deleted", 1, "a2", Forward, [](DialogTree& t) { t.remove(2); }, 3},
        {"the whole tree is deleted", std::nullopt, "a2", Forward, [](DialogTree& t) { t.remove(0); },
         std::nullopt},
        {"the node reached is deleted, backward", 4, "a1", Backward, [](DialogTree& t) { t.remove(3); }, 2},
        {"the current node is deleted", 1, "absent", Forward, [](DialogTree& t) { t.remove(1); },
         std::nullopt},
        {"the current node is deleted, the wrap finds a match", 3, "q1", Forward,
         [](DialogTree& t) { t.remove(3); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTree tree = buildTree({{0, "Root"}, {1, "Q1"}, {2, "A1"}, {1, "Q2"}, {2, "A2"}});
        ResumableFind find(tree, c.from, c.needle, c.direction);
        // A budget of 1 must not finish the find, so that between() runs with the find part-way
        // through the tree.
        ASSERT_FALSE(find.resume(tree, 1));
        // For example, from 1 the first piece looks at A1 (2), and remove(2) then shifts A2 to
        // index 3, where the find must still reach it by id.
        c.between(tree);
        int pieces = 0;
        // Each resume looks at one node. The cap of 20 fails the test if the find keeps going
        // after its place was deleted.
        while (!find.resume(tree, 1)) {
            ASSERT_LT(++pieces, 20) << "the find does not end";
        }
        EXPECT_EQ(find.found(), c.found);
    }
}

}  // namespace
