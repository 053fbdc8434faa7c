#include <gtest/gtest.h>

#include "dialogeditor.h"

namespace {

TEST(EditorInput, OnlySpacesAndTabsCountAsEmpty) {
    struct Case {
        const char* typed;
        bool blank;
    };
    const Case cases[] = {
        {"", true},       {" ", true},      {"\t", true}, {" \t  \t", true}, {"a", false},
        {"  a  ", false}, {"\ta\t", false}, {".", false}, {"\xa0", false},  // a no-break space in the usual
                                                                            // 8-bit code pages is a
                                                                            // character, not a blank
        {"\r", false},    {" \n ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        EXPECT_EQ(isBlankInput(c.typed), c.blank);
    }
}

}  // namespace
