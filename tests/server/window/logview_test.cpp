#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <optional>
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

// The keys move a current line through the log and scroll to keep it on screen; Shift selects
// whole lines from the anchor; assistive technology is told of the line as its focused item.
TEST_F(LogViewTest, TheKeysMoveACurrentLineThatScreenReadersFollow) {
    QApplication::setActiveWindow(&m_view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_view));
    m_view.setFocus();
    for (int i = 0; i < 40; ++i) {
        m_view.appendLine("line " + std::to_string(i));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view.top().line > 30; }, 5000));
    QAccessibleInterface* const list = QAccessible::queryAccessibleInterface(&m_view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->childCount(), 40);
    EXPECT_EQ(list->focusChild(), nullptr);

    const struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::size_t current;
        bool follows;
        const char* selected;
        bool shown = true;
    } cases[] = {
        // While the view follows the end, the first press picks the last line.
        {Qt::Key_Up, Qt::NoModifier, 39, true, ""},
        {Qt::Key_Up, Qt::NoModifier, 38, false, ""},
        {Qt::Key_Up, Qt::ShiftModifier, 37, false, "line 37\nline 38"},
        {Qt::Key_Down, Qt::ShiftModifier, 38, false, "line 38"},
        {Qt::Key_Down, Qt::ShiftModifier, 39, true, "line 38\nline 39"},
        {Qt::Key_Down, Qt::NoModifier, 39, true, ""},
        {Qt::Key_Home, Qt::ControlModifier, 0, false, ""},
        {Qt::Key_Down, Qt::ShiftModifier, 1, false, "line 0\nline 1"},
        {Qt::Key_Home, Qt::NoModifier, 0, false, ""},
        {Qt::Key_PageDown, Qt::NoModifier, 0, false, ""},  // current: a page on, checked below
        {Qt::Key_PageUp, Qt::NoModifier, 0, false, ""},
        {Qt::Key_End, Qt::NoModifier, 39, true, ""},
        {Qt::Key_Up, Qt::ControlModifier, 39, false, "", false},  // scrolls a row, the line stays
        {Qt::Key_End, Qt::ControlModifier, 39, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "key " << QKeySequence(c.key | c.modifiers).toString().toStdString() << " to line "
                     << c.current);
        QTest::keyClick(&m_view, c.key, c.modifiers);
        std::size_t expected = c.current;
        if (c.key == Qt::Key_PageDown) {
            // A page is the lines wholly on screen but one.
            EXPECT_GT(*m_view.currentLine(), 1U);
            EXPECT_LT(*m_view.currentLine(), 10U);
            expected = *m_view.currentLine();
        }
        ASSERT_EQ(m_view.currentLine(), std::optional(expected));
        EXPECT_EQ(m_view.followsEnd(), c.follows);
        EXPECT_EQ(m_view.selectedText(), QString::fromLatin1(c.selected));
        // Wholly on screen: not cut by the viewport's edge.
        EXPECT_EQ(m_view.lineRect(expected).height() >= m_view.fontMetrics().height(), c.shown);

        QAccessibleInterface* const line = list->focusChild();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(QAccessible::Name), m_view.lineText(expected));
        EXPECT_EQ(line->role(), QAccessible::ListItem);
        EXPECT_EQ(list->indexOfChild(line), static_cast<int>(expected));
        EXPECT_TRUE(line->state().focused);
        EXPECT_EQ(line->state().offscreen, m_view.lineRect(expected).isEmpty());
        EXPECT_EQ(line->state().selected, m_view.isLineSelected(expected));
        EXPECT_EQ(line->state().selected, c.selected[0] != '\0');
    }
    // A line scrolled away is off screen; the same line is the same interface.
    EXPECT_TRUE(list->child(0)->state().offscreen);
    EXPECT_EQ(list->child(0), list->child(0));
}

// The first press starts where the reader looks: at the first line when the view shows the
// start of the log, else at the last line wholly on screen.
TEST(LogViewStart, TheFirstKeyPicksALineOnScreen) {
    for (const int scrolledTo : {0, 10}) {
        SCOPED_TRACE(scrolledTo);
        LogView view;
        view.resize(300, 120);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 40; ++i) {
            view.appendLine("line " + std::to_string(i));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.verticalScrollBar()->maximum() > 20; }, 5000));
        view.verticalScrollBar()->setValue(scrolledTo);
        QTest::keyClick(&view, Qt::Key_Down);
        ASSERT_TRUE(view.currentLine().has_value());
        const std::size_t picked = *view.currentLine();
        EXPECT_EQ(view.top().line, static_cast<std::size_t>(scrolledTo));
        if (scrolledTo == 0) {
            EXPECT_EQ(picked, 0U);
        } else {
            // The line below it is cut by the bottom edge, or not on screen at all.
            EXPECT_GE(view.lineRect(picked).height(), view.fontMetrics().height());
            EXPECT_LT(view.lineRect(picked + 1).height(), view.lineRect(picked).height());
        }
        QTest::keyClick(&view, Qt::Key_Down);
        EXPECT_EQ(view.currentLine(), std::optional(picked + 1));
        EXPECT_FALSE(view.followsEnd());
    }
}

// The mouse sets the current line too, so Shift and the keys extend what it selected.
TEST_F(LogViewTest, TheKeysExtendAMouseSelectionByLines) {
    m_view.appendLines({"alpha beta gamma", "delta epsilon", "zeta"});
    m_view.scrollToEnd();
    const int row = m_view.fontMetrics().height();
    QTest::mouseDClick(m_view.viewport(), Qt::LeftButton, {},
                       QPoint(m_view.fontMetrics().horizontalAdvance("alpha be"), row / 2));
    ASSERT_EQ(m_view.selectedText(), "beta");
    EXPECT_EQ(m_view.currentLine(), std::optional<std::size_t>(0));
    QTest::keyClick(&m_view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(m_view.selectedText(), "alpha beta gamma\ndelta epsilon");
}

// Down goes through a line taller than the view row by row before it moves on, so every row of
// it is shown; Up comes back to its start.
TEST_F(LogViewTest, DownShowsEveryRowOfALineTallerThanTheView) {
    m_view.appendLines({"before", "12:00:00: " + std::string(3000, 'w'), "after"});
    QTest::keyClick(&m_view, Qt::Key_Home);
    QTest::keyClick(&m_view, Qt::Key_Down);
    ASSERT_EQ(m_view.currentLine(), std::optional<std::size_t>(1));
    EXPECT_EQ(m_view.top(), (LogView::Position{1, 0}));
    int rowsShown = 0;
    while (m_view.currentLine() == std::optional<std::size_t>(1) && rowsShown < 1000) {
        QTest::keyClick(&m_view, Qt::Key_Down);
        ++rowsShown;
    }
    EXPECT_EQ(m_view.currentLine(), std::optional<std::size_t>(2));
    EXPECT_GT(rowsShown, 1);
    EXPECT_LT(rowsShown, m_view.rowCount(1));
    QTest::keyClick(&m_view, Qt::Key_Up);
    EXPECT_EQ(m_view.currentLine(), std::optional<std::size_t>(1));
    EXPECT_EQ(m_view.top(), (LogView::Position{1, 0}));
    EXPECT_FALSE(m_view.followsEnd());
}

}  // namespace
