/*
 * Checks visibleText, which turns control bytes and DEL into escapes and leaves bytes from 0x80 up
 * and backslashes as they are. CR, LF and tab become \r, \n and \t; other control bytes and DEL
 * become \x plus two hex digits. It also checks that fittingSayLine cuts a say line to fit the
 * reader's line limit.
 */
#include "visibletext.h"

#include <gtest/gtest.h>

#include <string>

#include "chatlines.h"
#include "lineconnection.h"

TEST(VisibleText, ControlBytesBecomeEscapes) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "Ann", "Ann"},
        {"empty", "", ""},
        {"forged log line", "Mal\r12:00:00: Bob disconnected!", "Mal\\r12:00:00: Bob disconnected!"},
        {"line feed and tab", "a\nb\tc", "a\\nb\\tc"},
        {"NUL and escape", "a\0b\x1b[2J"s, "a\\x00b\\x1b[2J"},
        {"last control and DEL", "\x1f\x7f", "\\x1f\\x7f"},
        {"high bytes kept", "caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},
        {"backslash kept", "C:\\path", "C:\\path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visibleText(c.in), c.out);
    }
}

TEST(FittingSayLine, FitsTheReadersLimitWithItsCr) {
    const std::string longest(chatlines::MaxSayTextLength, 'x');
    // The longest allowed text plus its CR exactly fills MaxLineLength. Two extra bytes are cut
    // away, giving the same line as the longest text alone.
    EXPECT_EQ(chatlines::fittingSayLine(longest).size() + 1, LineConnection::MaxLineLength);
    EXPECT_EQ(chatlines::fittingSayLine(longest + "yz"), chatlines::sayLine(longest));
    EXPECT_EQ(chatlines::fittingSayLine("Hi"), "say:Hi");
}
