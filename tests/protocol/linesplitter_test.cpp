/*
 * Tests LineSplitter, which cuts a byte stream into lines. Bytes go in through feed or through
 * prepare and commit, and next yields one line, reports that it needs more bytes, or reports
 * TooLong. A table of fixed chunk sequences pins down the framing rules, and two smaller tests
 * cover the repeating TooLong state and clear. A randomized test compares the splitter against a
 * simple model over long streams. The helpers drain and take turn results into string lists, where
 * "<too long>" marks a refusal.
 */
#include "linesplitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Using the default limit puts the edge cases below exactly at it, one under it and one past it.
constexpr std::size_t Max = LineSplitter::DefaultMaxLineLength;

// Everything the splitter yields until it needs more bytes; a TooLong ends the list as "<too long>".
std::vector<std::string> drain(LineSplitter& splitter) {
    std::vector<std::string> out;
    for (;;) {
        const LineSplitter::Result result = splitter.next();
        if (result.status == LineSplitter::Status::Line) {
            out.emplace_back(result.line);
        } else {
            if (result.status == LineSplitter::Status::TooLong) {
                out.emplace_back("<too long>");
            }
            return out;
        }
    }
}

std::string bytes(std::size_t count, char filler = 'x') {
    return std::string(count, filler);
}

TEST(LineSplitterTest, FramingTable) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
        std::size_t leftOver;
    };
    // leftOver is splitter.size() after the last chunk, the bytes still held; a refused line stays
    // held because TooLong consumes nothing. The limit counts every byte before the LF, a CR
    // included, so Max bytes plus CR is Max+1 and is refused, while Max-1 bytes plus CR fits. A
    // held line without an LF is refused only once it exceeds Max; exactly Max bytes waits for
    // more.
    const Case cases[] = {
        {"CrLf", {"abc\r\n"}, {"abc"}, 0},
        {"BareLf", {"abc\n"}, {"abc"}, 0},
        {"CrCrLfKeepsOneCr", {"abc\r\r\n"}, {"abc\r"}, 0},
        {"CrLfAloneIsEmptyLine", {"\r\n"}, {""}, 0},
        {"LfAloneIsEmptyLine", {"\n"}, {""}, 0},
        {"CrInsideStays", {"a\rb\r\n"}, {"a\rb"}, 0},
        {"BlanksStay", {"  x  \r\n"}, {"  x  "}, 0},
        {"NulAndHighBytesPass", {"a\0b\xff\x80\r\n"s}, {"a\0b\xff\x80"s}, 0},
        {"TerminatorSplitAcrossChunks", {"ab", "c\r", "\nde", "f\n"}, {"abc", "def"}, 0},
        {"IncompleteLineWaits", {"one\r\ntw", "o"}, {"one"}, 3},
        {"CrWithoutLfWaits", {"abc\r"}, {}, 4},
        {"SeveralLinesInOneChunk", {"a\r\nb\nc\r\n\r\nrest"}, {"a", "b", "c", ""}, 4},
        {"MaxBytesThenLf", {bytes(Max) + "\n"}, {bytes(Max)}, 0},
        {"MaxMinusOneThenCrLf", {bytes(Max - 1) + "\r\n"}, {bytes(Max - 1)}, 0},
        {"MaxThenCrLfCountsTheCr", {bytes(Max) + "\r\n"}, {"<too long>"}, Max + 2},
        {"MaxWithoutLfWaits", {bytes(Max)}, {}, Max},
        {"OneOverMaxWithoutLfIsTooLongAtOnce", {bytes(Max + 1)}, {"<too long>"}, Max + 1},
        {"OneOverMaxThenLf", {bytes(Max + 1) + "\n"}, {"<too long>"}, Max + 2},
        {"GoodLineBeforeLongOne", {"ok\r\n" + bytes(Max + 1)}, {"ok", "<too long>"}, Max + 1},
        {"LongLineByteByByteAcrossChunks",
         {bytes(Max - 3), "x", "x", "x", "\r", "\n"},
         {"<too long>"},
         Max + 1},
        {"LongLineAfterShortOnesInOneChunk",
         {"a\nb\n" + bytes(Max) + "\r\nc\n"},
         {"a", "b", "<too long>"},
         Max + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter;
        std::vector<std::string> got;
        for (const std::string& chunk : c.chunks) {
            splitter.feed(chunk);
            const std::vector<std::string> lines = drain(splitter);
            got.insert(got.end(), lines.begin(), lines.end());
            // Feeding stops at the first refusal. In LongLineByteByByteAcrossChunks, Max-3 bytes
            // plus three x's make Max and wait; the "\r" makes Max+1 and is refused, and the "\n"
            // is never fed, which leaves Max+1 held.
            if (!got.empty() && got.back() == "<too long>") {
                break;
            }
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(splitter.size(), c.leftOver);
    }
}

// TooLong leaves the held bytes untouched and returns on every call, even after a terminator
// arrives. Max+10 bytes stay held, and feeding 8 more bytes only grows the held size to Max+18.
TEST(LineSplitterTest, TooLongConsumesNothingAndRepeats) {
    LineSplitter splitter;
    const std::string line = bytes(Max + 10);
    splitter.feed(line);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(splitter.next().status, LineSplitter::Status::TooLong);
        EXPECT_EQ(splitter.size(), line.size());
    }
    splitter.feed("\r\nnext\r\n");
    EXPECT_EQ(splitter.next().status, LineSplitter::Status::TooLong);
    EXPECT_EQ(splitter.size(), line.size() + 8);
}

TEST(LineSplitterTest, ClearDropsHeldBytes) {
    LineSplitter splitter;
    splitter.feed("old\r\npartial");
    EXPECT_EQ(splitter.next().line, "old");
    // clear also drops "partial", the unterminated tail after "old", so the next line read is
    // "new" rather than "partialnew".
    splitter.clear();
    EXPECT_TRUE(splitter.empty());
    splitter.feed("new\r\n");
    const LineSplitter::Result result = splitter.next();
    EXPECT_EQ(result.status, LineSplitter::Status::Line);
    EXPECT_EQ(result.line, "new");
}

// A straightforward model of the framing rules, fed the whole stream at once.
std::vector<std::string> modelSplit(const std::string& stream, std::size_t maxLength) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t lf = stream.find('\n', begin);
        if (lf == std::string::npos) {
            // An unterminated tail is refused only when it already exceeds the limit, matching the
            // splitter's refusal of a held line before its LF arrives.
            if (stream.size() - begin > maxLength) {
                out.emplace_back("<too long>");
            }
            return out;
        }
        // lf - begin counts a CR before the LF. With maxLength 3, "abc\r\n" is refused even though
        // the line it would give is "abc".
        if (lf - begin > maxLength) {
            out.emplace_back("<too long>");
            return out;
        }
        std::string line = stream.substr(begin, lf - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
        begin = lf + 1;
    }
}

// Takes up to `count` results; false once the splitter needs more bytes or refuses a line.
bool take(LineSplitter& splitter, int count, std::vector<std::string>& out) {
    for (int i = 0; i < count; ++i) {
        const LineSplitter::Result result = splitter.next();
        if (result.status == LineSplitter::Status::TooLong) {
            out.emplace_back("<too long>");
        }
        // A TooLong result is recorded above and then still ends the take, like a request for more
        // bytes.
        if (result.status != LineSplitter::Status::Line) {
            return false;
        }
        out.emplace_back(result.line);
    }
    return true;
}

// Random streams of the bytes that matter, in random chunks, through both ways of adding bytes,
// taking only a few lines after each chunk so that unread lines pile up, and with a small limit
// so that over-long lines are frequent. Streams run past the buffer's first size, so moves of
// the unread tail and growth both happen while lines are pending.
TEST(LineSplitterTest, RandomStreamsMatchModel) {
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\xff'};
    std::mt19937 random(20240611);
    for (int round = 0; round < 120; ++round) {
        // A limit of 1 to 60 bytes keeps over-long lines common, and streams of up to 199999 bytes
        // run far past the buffer's starting size.
        const std::size_t maxLength = 1 + random() % 60;
        std::string stream;
        const std::size_t length = random() % 200000;
        // Mostly plain bytes with terminators sprinkled in, so lines vary around the limit.
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned pick = random() % 100;
            stream.push_back(pick < 4 ? '\n' : pick < 8 ? '\r' : alphabet[random() % 6]);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        // Odd rounds write through prepare and commit, reserving up to 99 bytes more than they
        // fill, so commit is exercised with fewer bytes than were prepared. Even rounds use feed.
        // Every third round allows chunks of up to 40000 bytes instead of 300.
        const bool inPlace = round % 2 == 1;
        const std::size_t largestChunk = round % 3 == 0 ? 40000 : 300;
        LineSplitter splitter(maxLength);
        std::vector<std::string> got;
        std::size_t at = 0;
        // Feeding ends at the first refusal, because the splitter would keep refusing the same
        // line and the model stops there too.
        while (at < stream.size() && (got.empty() || got.back() != "<too long>")) {
            const std::size_t chunk = std::min<std::size_t>(1 + random() % largestChunk, stream.size() - at);
            if (inPlace) {
                const std::size_t room = chunk + random() % 100;
                std::memcpy(splitter.prepare(room), stream.data() + at, chunk);
                splitter.commit(chunk);
            } else {
                splitter.feed(std::string_view(stream).substr(at, chunk));
            }
            at += chunk;
            // Takes zero to three results per chunk, so unread lines pile up and stay pending
            // across later feeds.
            take(splitter, static_cast<int>(random() % 4), got);
        }
        // After the last chunk, takes one result at a time until the splitter needs bytes or
        // refuses, which collects every complete line still held.
        while ((got.empty() || got.back() != "<too long>") && take(splitter, 1, got)) {
        }
        const std::vector<std::string> expected = modelSplit(stream, maxLength);
        // Comparing line by line before the sizes reports the first differing line instead of only
        // a count mismatch.
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "line " << i;
        }
        ASSERT_EQ(got.size(), expected.size());
    }
}

}  // namespace
