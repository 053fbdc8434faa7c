/*
 * Holds every way text enters a DialogTree to the MaxTextLength cap: storableText itself,
 * appendChild, setText and reading file bytes must each clip the same way.
 */
#include <gtest/gtest.h>

#include <string>

#include "dialogfilereader.h"
#include "dialogtree.h"

// Every text the tree holds must fit one say line, however it got there.
TEST(LongText, ClippedToWhatOneSayLineCarries) {
    const std::string longest(MaxTextLength, 'a');
    const std::string tooLong = longest + "bcd";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"longest kept", longest, longest},
        {"longer cut", tooLong, longest},
        {"indent removed before cutting", "\t " + tooLong, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storableText(c.in), c.out);
        // A text counts as storable only when storableText would leave it unchanged.
        EXPECT_EQ(isStorableText(c.in), c.in == c.out);

        DialogTree tree;
        const std::size_t root = tree.appendChild(std::nullopt, "Root");
        const std::size_t added = tree.appendChild(root, c.in);
        EXPECT_EQ(tree.text(added), c.out);
        tree.setText(root, c.in);
        EXPECT_EQ(tree.text(root), c.out);
    }

    DialogTree read;
    DialogFileReader::read(read, "Root\r\n\t" + tooLong + "\r\n\t\t" + longest + "\r\n");
    ASSERT_EQ(read.count(), 3u);
    EXPECT_EQ(read.text(1), longest);
    EXPECT_EQ(read.text(2), longest);
}
