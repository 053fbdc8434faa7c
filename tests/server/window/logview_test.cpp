#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "loglines.h"
#include "logview.h"

namespace {

// Lines of every length that matters: empty, short, one longer than a block, and enough to fill
// several blocks, each given back byte for byte, within a block and eight bytes a line of the text.
TEST(LogLines, KeepsEveryLineCompactly) {
    LogLines lines;
    std::vector<std::string> expected;
    expected.push_back("");
    expected.push_back(std::string(LogLines::BlockSize + 7, 'x'));
    for (int i = 0; i < 60000; ++i) {
        expected.push_back("12:00:00: line " + std::to_string(i) +
                           std::string(static_cast<std::size_t>(i % 50), 'y'));
    }
    expected.push_back("");
    for (const std::string& line : expected) {
        lines.append(line);
    }
    ASSERT_EQ(lines.count(), expected.size());
    std::size_t text = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(lines.line(i), expected[i]) << "line " << i;
        text += expected[i].size();
    }
    EXPECT_EQ(lines.textBytes(), text);
    // What the index of a vector may hold in reserve, and the unused end of each block.
    const std::size_t bound = text + 16 * lines.count() + 2 * LogLines::BlockSize;
    EXPECT_LE(lines.heldBytes(), bound);
}

class LogViewTest : public testing::Test {
protected:
    void SetUp() override {
        m_view.resize(300, 120);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    LogView m_view;
};

TEST_F(LogViewTest, ShortLinesTakeOneRowAndLongOnesWrapWithinTheWidth) {
    m_view.appendLines(
        {"12:00:00: short", "12:00:00: " + std::string(400, 'w'),
         "12:00:00: a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p"});
    EXPECT_EQ(m_view.rowCount(0), 1);
    EXPECT_GT(m_view.rowCount(1), 2);
    EXPECT_GT(m_view.rowCount(2), 1);
    // A wider view takes fewer rows for the same line.
    const int narrow = m_view.rowCount(1);
    m_view.resize(600, 120);
    QCoreApplication::processEvents();
    EXPECT_LT(m_view.rowCount(1), narrow);
}

TEST_F(LogViewTest, ShowsLinesAsPlainTextWithControlBytesVisible) {
    m_view.appendLine("12:00:00: <b>bold</b> \x1b[2J\tend");
    EXPECT_EQ(m_view.lineText(0), "12:00:00: <b>bold</b> \\x1b[2J\\tend");
    EXPECT_EQ(m_view.toPlainText(), m_view.lineText(0));
}

TEST_F(LogViewTest, SelectsAcrossLinesAndCopies) {
    m_view.appendLines({"first line", "second line", "third line"});
    const struct Case {
        const char* name;
        LogView::Position anchor;
        LogView::Position cursor;
        const char* text;
    } cases[] = {
        {"within a line", {0, 6}, {0, 10}, "line"},
        {"backwards across lines", {2, 5}, {0, 6}, "line\nsecond line\nthird"},
        {"nothing", {1, 3}, {1, 3}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.setSelection(c.anchor, c.cursor);
        EXPECT_EQ(m_view.selectedText(), QString::fromLatin1(c.text));
    }
    m_view.selectAll();
    EXPECT_EQ(m_view.selectedText(), "first line\nsecond line\nthird line");
    QTest::keySequence(&m_view, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line\nsecond line\nthird line");
}

TEST_F(LogViewTest, TheMouseSelectsFromWhereItIsPressedToWhereItIsReleased) {
    m_view.appendLines({"alpha beta gamma", "delta epsilon"});
    m_view.scrollToEnd();
    QWidget* const area = m_view.viewport();
    const int row = m_view.fontMetrics().height();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(4, row / 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(area->width() - 1, row + row / 2),
                     area->mapToGlobal(QPointF(area->width() - 1, row + row / 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() - 1, row + row / 2));
    EXPECT_EQ(m_view.selectedText(), "alpha beta gamma\ndelta epsilon");
    QTest::mouseDClick(area, Qt::LeftButton, {},
                       QPoint(m_view.fontMetrics().horizontalAdvance("alpha be"), row / 2));
    EXPECT_EQ(m_view.selectedText(), "beta");
}

// At the end, appended lines keep the end in view; scrolled back, the view stays where it is
// until it is taken to the end again.
TEST_F(LogViewTest, FollowsTheEndOnlyWhileItIsInView) {
    for (int i = 0; i < 100; ++i) {
        m_view.appendLine("line " + std::to_string(i));
    }
    // The view and its scroll bar follow within a tenth of a second.
    QScrollBar* const bar = m_view.verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_view.top().line > 80 && bar->maximum() > 80 && bar->value() == bar->maximum(); },
        5000));
    EXPECT_TRUE(m_view.followsEnd());

    bar->setValue(10);
    EXPECT_FALSE(m_view.followsEnd());
    m_view.appendLine("line 100");
    EXPECT_EQ(m_view.top().line, 10U);
    EXPECT_EQ(m_view.lineCount(), 101U);

    QTest::keyClick(&m_view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(m_view.followsEnd());
    const std::size_t top = m_view.top().line;
    m_view.appendLine("line 101");
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_view.top().line == top + 1; }, 5000));
}

}  // namespace
