#include "blockedwords.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Whole words and phrases, case-blind in ASCII only, with anything but an ASCII letter or digit
// between words.
TEST(BlockedWords, MatchesOnWordBoundariesOnly) {
    BlockedWords blocked;
    ASSERT_TRUE(blocked.add("ass"));
    ASSERT_TRUE(blocked.add("Bad   WORD"));
    ASSERT_TRUE(blocked.add("x1"));
    struct Case {
        const char* text;
        bool blocks;
    };
    const Case cases[] = {
        {"you ass!", true},
        {"ASS", true},
        {"my_ass_hurts", true},
        {"ass\tat the start", true},
        {"at the end:ass", true},
        {"class", false},
        {"assassin", false},
        {"a ss", false},
        {"bad word", true},
        {"this is a BAD, word.", true},
        {"bad_-_word", true},
        {"bad words", false},
        {"bad", false},
        {"word bad", false},
        {"bad bad word", true},
        {"x1", true},
        {"x12", false},
        {"\xe9"
         "ass\xe9",
         true},  // a byte above 127 is no letter: it bounds the word
        {"", false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.text);
        EXPECT_EQ(blocked.blocks(one.text), one.blocks);
    }
}

TEST(BlockedWords, KeepsEntriesInOneFormAndRemovesThemInAnyForm) {
    BlockedWords blocked;
    EXPECT_EQ(BlockedWords::canonical("  Bad,  WORD! "), "bad word");
    EXPECT_TRUE(blocked.add("Bad,  WORD!"));
    EXPECT_FALSE(blocked.add("bad word"));
    EXPECT_TRUE(blocked.add("bad"));
    EXPECT_EQ(blocked.entries(), (std::vector<std::string>{"bad word", "bad"}));
    EXPECT_THROW(blocked.add("?!"), std::invalid_argument);
    // A phrase and the word it begins with are separate entries.
    EXPECT_TRUE(blocked.remove("BAD"));
    EXPECT_FALSE(blocked.blocks("bad"));
    EXPECT_TRUE(blocked.blocks("bad word"));
    EXPECT_TRUE(blocked.remove("bad-word"));
    EXPECT_FALSE(blocked.remove("bad word"));
    EXPECT_TRUE(blocked.empty());
    EXPECT_FALSE(blocked.blocks("bad word"));
}

}  // namespace
