#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dialogfile.h"
#include "dialogfilereader.h"

namespace {

// The line rules spelled out one byte at a time, to check the block-wise scans against.
std::vector<std::string> referenceLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.push_back(line);
            line.clear();
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            line.push_back(bytes[i]);
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(DialogFileReader, AgreesWithTheLineRulesAcrossBlockBoundaries) {
    // Few distinct bytes, so CR LF pairs and long lines fall on every position of a 16-byte block.
    const char alphabet[] = {'\r', '\n', '\t', ' ', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::mt19937 engine(2024);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<int> length(0, 120);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = length(engine); n > 0; --n) {
            bytes.push_back(alphabet[pick(engine)]);
        }
        SCOPED_TRACE(::testing::PrintToString(bytes));
        const std::vector<std::string> lines = referenceLines(bytes);
        ASSERT_EQ(DialogFileReader::countLines(bytes), lines.size());

        DialogTree tree;
        try {
            DialogFileReader::read(tree, bytes);
        } catch (const DialogFileError&) {
            // A level jump stops the reading; the nodes before it are still checked below.
        }
        ASSERT_LE(tree.count(), lines.size());
        for (std::size_t i = 0; i < tree.count(); ++i) {
            const std::string& line = lines[i];
            ASSERT_EQ(tree.text(i), line.substr(std::min(line.find_first_not_of("\t "), line.size())));
        }
    }
}
