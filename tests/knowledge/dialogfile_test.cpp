/*
 * Tests reading and writing the tab-indented dialog file through loadtree, dialogFileBytes and
 * dialogFilePath, each test in a fresh temporary folder from the fixture. The reading cases cover
 * line-end styles, indentation counting, NUL bytes, level jumps and files that cannot be opened,
 * checking both the outcome and which nodes remain in the tree afterwards. Writing is checked byte
 * for byte, and a round trip of awkward texts checks that whatever is stored loads back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dialogfile.h"
#include "treebuilder.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed with everything in it afterwards.
class DialogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR is used only when set and non-empty; otherwise /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dialogfile_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps cleanup from throwing when removal fails.
        fs::remove_all(m_dir, ignored);
    }

    std::string path(const std::string& name = "Dialogs.dlg") const { return (m_dir / name).string(); }

    static void writeBytes(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    static std::string readBytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(DialogFileTest, ReadsEveryLayoutOfLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Line> tree;
    };
    // CR, LF and CR LF each end a line, but LF then CR is two ends with an empty line between.
    // Each leading tab or space adds one level, the first line is read as level 0 whatever its
    // indent, a NUL ends the content, and all other bytes, a byte-order mark included, stay text.
    const Case cases[] = {
        {"CR LF", "Root\r\n\tQ\r\n\t\tA1\r\n\t\tA2\r\n", {{0, "Root"}, {1, "Q"}, {2, "A1"}, {2, "A2"}}},
        {"LF alone", "Root\n\tQ\n\t\tA\n", {{0, "Root"}, {1, "Q"}, {2, "A"}}},
        {"CR alone", "Root\r\tQ\r\t\tA\r", {{0, "Root"}, {1, "Q"}, {2, "A"}}},
        {"mixed ends", "Root\r\tQ\n\t\tA\r\n", {{0, "Root"}, {1, "Q"}, {2, "A"}}},
        {"last line unterminated", "Root\r\n\tQ", {{0, "Root"}, {1, "Q"}}},
        {"LF CR is two ends", "Root\n\r\tQ\r\n", {{0, "Root"}, {0, ""}, {1, "Q"}}},
        {"empty line is a top-level node", "Root\r\n\r\n", {{0, "Root"}, {0, ""}}},
        {"only a line end", "\r\n", {{0, ""}}},
        {"empty text at level 2", "Root\r\n\tQ\r\n\t\t\r\n", {{0, "Root"}, {1, "Q"}, {2, ""}}},
        {"spaces count as levels",
         "Root\r\n Q\r\n  A\r\n\t A2\r\n \tA3\r\n",
         {{0, "Root"}, {1, "Q"}, {2, "A"}, {2, "A2"}, {2, "A3"}}},
        {"indented first line", "\t\tRoot\r\n\tQ\r\n", {{0, "Root"}, {1, "Q"}}},
        {"indented first line then same depth", "\tRoot\r\n\tQ\r\n", {{0, "Root"}, {1, "Q"}}},
        {"going up several levels",
         "R\r\n\tQ\r\n\t\tA\r\n\t\t\tX\r\n\tQ2\r\nR2\r\n",
         {{0, "R"}, {1, "Q"}, {2, "A"}, {3, "X"}, {1, "Q2"}, {0, "R2"}}},
        {"several top-level nodes",
         "R1\r\n\tQ1\r\nR2\r\n\tQ2\r\n\t\tA2\r\n",
         {{0, "R1"}, {1, "Q1"}, {0, "R2"}, {1, "Q2"}, {2, "A2"}}},
        {"trailing blanks and inner tabs kept",
         "Root\r\n\tQ \t\r\n\t\ta\tb\r\n",
         {{0, "Root"}, {1, "Q \t"}, {2, "a\tb"}}},
        {"NUL ends the content", "Root\r\n\tQ\0\tlost\r\n"s, {{0, "Root"}, {1, "Q"}}},
        {"NUL first", "\0Root\r\n"s, {}},
        {"byte-order mark is text", "\xEF\xBB\xBFRoot\r\n\tQ\r\n", {{0, "\xEF\xBB\xBFRoot"}, {1, "Q"}}},
        {"high bytes", "R\xE4\r\n\t\xFF\x80\r\n", {{0, "R\xE4"}, {1, "\xFF\x80"}}},
        {"zero bytes", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.bytes);
        // Starting from a one-node tree shows that loading replaces the old contents, even when
        // the file yields no nodes.
        DialogTree tree = buildTree({{0, "left over"}});
        EXPECT_EQ(loadtree(tree, path()), LoadOutcome::Loaded);
        EXPECT_EQ(linesOf(tree), c.tree);
    }
}

TEST_F(DialogFileTest, LevelJumpStopsReadingAndKeepsEarlierNodes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        std::vector<Line> kept;
    };
    // A line more than one level deeper than the line before throws DialogFileError naming the
    // level and the text; nodes read before it stay in the tree and the rest of the file is
    // dropped.
    const Case cases[] = {
        {"answer right after the root",
         "Root\r\n\t\tA\r\n\tQ\r\n",
         "Invalid level (2) for item \"A\"",
         {{0, "Root"}}},
        {"question text starting with a blank",
         "Root\r\n\t Q\r\n",
         "Invalid level (2) for item \"Q\"",
         {{0, "Root"}}},
        {"deep jump, text kept whole",
         "R\r\n\tQ\r\n\t\t\t\tX  \r\nR2\r\n",
         "Invalid level (4) for item \"X  \"",
         {{0, "R"}, {1, "Q"}}},
        {"indented first line counts as level 0",
         "\tRoot\r\n\t\tQ\r\n",
         "Invalid level (2) for item \"Q\"",
         {{0, "Root"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.bytes);
        DialogTree tree;
        try {
            loadtree(tree, path());
            ADD_FAILURE() << "no error";
        } catch (const DialogFileError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(linesOf(tree), c.kept);
    }
}

TEST_F(DialogFileTest, MissingFileGivesRootAndSavesAsSixBytes) {
    DialogTree tree = buildTree({{0, "left over"}, {1, "Q"}});
    // A missing file is no error: the tree becomes a single Root node and no file is created.
    EXPECT_EQ(loadtree(tree, path()), LoadOutcome::NoFile);
    EXPECT_EQ(linesOf(tree), (std::vector<Line>{{0, "Root"}}));
    EXPECT_FALSE(fs::exists(path()));
    // Six bytes: the four letters of Root, then CR LF.
    EXPECT_EQ(dialogFileBytes(tree), "Root\r\n");
}

TEST_F(DialogFileTest, UnreadableFileLeavesTheTreeEmpty) {
    // The dialog file's own name is made a directory, and a plain file named plain makes a path
    // below it fail as not a directory.
    fs::create_directory(path());
    writeBytes(path("plain"), "x");
    struct Case {
        const char* name;
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"a directory", path(), "Is a directory"},
        {"below a plain file", path("plain") + "/Dialogs.dlg", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTree tree = buildTree({{0, "left over"}});
        try {
            loadtree(tree, c.file);
            ADD_FAILURE() << "no error";
        } catch (const DialogFileError& e) {
            // The message quotes the path and appends the system's reason text; after the failure
            // the old contents are gone and the tree is empty.
            EXPECT_EQ(e.what(), "Cannot open file \"" + c.file + "\". " + c.reason);
        }
        EXPECT_EQ(tree.count(), 0u);
    }
}

TEST_F(DialogFileTest, ErrorNamesTheFullPathOfARelativeFile) {
    const fs::path before = fs::current_path();
    // The working directory is changed so that sub is a relative name, and restored before the
    // check.
    fs::current_path(m_dir);
    fs::create_directory("sub");
    DialogTree tree;
    std::string message;
    try {
        loadtree(tree, "sub");
    } catch (const DialogFileError& e) {
        message = e.what();
    }
    fs::current_path(before);
    // The message carries the absolute path under m_dir, not the relative name passed in.
    EXPECT_EQ(message, "Cannot open file \"" + path("sub") + "\". Is a directory");
}

TEST_F(DialogFileTest, WritesExactBytes) {
    struct Case {
        const char* name;
        DialogTree tree;
        std::string bytes;
    };
    // Each node is written as its level in tabs, its text and CR LF; an empty tree writes nothing.
    const Case cases[] = {
        {"empty tree", DialogTree(), ""},
        {"root question answers", buildTree({{0, "Root"}, {1, "Hi"}, {2, "Hello"}, {2, ""}}),
         "Root\r\n\tHi\r\n\t\tHello\r\n\t\t\r\n"},
        {"deep nodes and several roots", buildTree({{0, "R"}, {1, "Q"}, {2, "A"}, {3, "X"}, {0, "R2"}}),
         "R\r\n\tQ\r\n\t\tA\r\n\t\t\tX\r\nR2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dialogFileBytes(c.tree), c.bytes);
    }
}

TEST_F(DialogFileTest, EveryStoredTextReadsBackByteForByte) {
    // These texts hold bytes the format otherwise reads as structure: leading blanks that would
    // count as levels, CR and LF that would end lines and NUL that would end the content, so the
    // round trip passes only if the writer encodes them in a way the reader undoes.
    std::vector<std::string> texts = {
        "",
        " leading space",
        "\tleading tab",
        " \t mixed",
        "trailing  ",
        "a\rb",
        "a\nb",
        "a\r\nb",
        "\r\nstart",
        "nul\0inside"s,
        "\0"s,
        "\xEF\xBB\xBF"
        "bom",
        "tab\tinside",
    };
    std::string high;
    // One text holding every byte from 0x80 to 0xFF.
    for (int c = 0x80; c <= 0xFF; ++c) {
        high.push_back(static_cast<char>(c));
    }
    texts.push_back(high);
    // Adds 300 random texts of 0 to 12 bytes each, from a fixed seed.
    std::mt19937 engine(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int n = length(engine); n > 0; --n) {
            text.push_back(static_cast<char>(byte(engine)));
        }
        texts.push_back(text);
    }

    DialogTree tree;
    // texts[0], the empty string, becomes the root at index 0.
    tree.appendChild(std::nullopt, texts[0]);
    std::optional<std::size_t> question;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        // Alternate questions and answers so texts land at levels 1 and 2.
        if (!question || i % 3 == 0) {
            question = tree.appendChild(0, texts[i]);
        } else {
            tree.appendChild(*question, texts[i]);
        }
    }
    // Index 1 is the first question; giving it leading tabs and a trailing CR LF checks the
    // encoding on a text changed after it was added.
    tree.setText(1, "\t\tmodified\r\n");
    // A second top-level node whose text starts with a blank and ends in NUL.
    tree.appendChild(std::nullopt, " second root\0"s);

    writeBytes(path(), dialogFileBytes(tree));
    DialogTree loaded;
    EXPECT_EQ(loadtree(loaded, path()), LoadOutcome::Loaded);
    EXPECT_EQ(linesOf(loaded), linesOf(tree));
}

TEST(DialogFilePath, IsBesideTheRunningProgram) {
    const fs::path file = dialogFilePath();
    EXPECT_EQ(file.filename(), "Dialogs.dlg");
    EXPECT_TRUE(file.is_absolute());
    // On Linux /proc/self/exe links to the running test binary, so the file must sit in that
    // binary's folder.
    EXPECT_EQ(file.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}
