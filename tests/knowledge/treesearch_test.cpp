#include "treesearch.h"

#include <gtest/gtest.h>

#include <optional>

#include "treebuilder.h"

namespace {

constexpr auto Forward = SearchDirection::Forward;
constexpr auto Backward = SearchDirection::Backward;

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
        std::optional<std::size_t> from;
        const char* needle;
        SearchDirection direction;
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

TEST(TreeSearch, OnlyAsciiLettersFoldAndOtherBytesMatchExactly) {
    const DialogTree tree = buildTree({{0, "Root"}, {1, "caf\xC3\xA9 [AZ@]"}, {1, "\xC3\x89t\xC3\xA9"}});
    EXPECT_EQ(findNode(tree, std::nullopt, "CAF\xC3\xA9", Forward), 1u);
    EXPECT_EQ(findNode(tree, std::nullopt, "[az@]", Forward), 1u);
    EXPECT_EQ(findNode(tree, std::nullopt, "\xC3\xA9t", Forward), std::nullopt);  // É is not é
    EXPECT_EQ(findNode(tree, std::nullopt, "`", Forward), std::nullopt);          // '@' + 32 is not '`'
}

TEST(TreeSearch, EmptyTreeFindsNothing) {
    const DialogTree tree;
    EXPECT_EQ(findNode(tree, std::nullopt, "x", Forward), std::nullopt);
    EXPECT_EQ(findNode(tree, 0, "x", Backward), std::nullopt);
}

}  // namespace
