/*
 * Checks the main window TForm1 through its widgets in two ways: whether the Memo1 transcript's
 * vertical scroll follows new lines or stays where the user left it, and whether the port, server
 * and nickname fields carry over into a new window after an earlier one was destroyed. The
 * TranscriptPlace fixture shows a form and fills it with sixty lines so the scroll bar has a range
 * before each test.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

#include "PMain.h"
#include "transcriptprobe.h"

namespace {

const QColor Blue(0, 0, 255);

// A shown window whose transcript holds enough lines to scroll.
class TranscriptPlace : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        for (int line = 0; line < 60; ++line) {
            addLine(line);
        }
        QApplication::processEvents();
        // Every later check compares against a nonzero maximum, so the test stops here if sixty
        // lines do not make the transcript scrollable.
        ASSERT_GT(bar()->maximum(), 0);
    }
    void addLine(int number) {
        form.AddColoredLine(form.Memo1, QStringLiteral("line %1").arg(number), Blue);
        // Pumping events after each append lets the document lay out again, so that maximum() and
        // value() already include the new line when they are read.
        QApplication::processEvents();
    }
    QScrollBar* bar() { return form.Memo1->verticalScrollBar(); }

    TForm1 form;
};

TEST_F(TranscriptPlace, AtTheBottomTheViewFollowsNewLines) {
    ASSERT_EQ(bar()->value(), bar()->maximum());
    const int before = bar()->maximum();
    addLine(60);
    addLine(61);
    EXPECT_GT(bar()->maximum(), before);
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // Within a line of the bottom still counts as the bottom.
    bar()->setValue(bar()->maximum() - 1);
    addLine(62);
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(TranscriptPlace, ScrolledUpOrSelectingKeepsTheViewAndTheSelection) {
    struct Case {
        const char* name;
        int scrolledUpBy;  // pixels above the bottom
        bool select;
    };
    const Case cases[] = {
        {"scrolled to the top", -1, false},
        {"scrolled up a little", 40, false},
        {"selection at the bottom", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scrolledUpBy of -1 means the top, value 0. Any other amount is counted up from the
        // maximum, so 40 puts the bar 40 pixels above the bottom and 0 leaves it at the bottom.
        const int value = c.scrolledUpBy < 0 ? 0 : bar()->maximum() - c.scrolledUpBy;
        bar()->setValue(value);
        QTextCursor selection(form.Memo1->document());
        selection.setPosition(3);
        if (c.select) {
            selection.setPosition(9, QTextCursor::KeepAnchor);
        }
        form.Memo1->setTextCursor(selection);
        // Setting the text cursor can scroll to make the cursor visible, so the bar is put back to
        // the intended place before lines are added.
        bar()->setValue(value);

        addLine(100);
        addLine(101);
        EXPECT_EQ(bar()->value(), value);
        EXPECT_EQ(form.Memo1->textCursor().anchor(), 3);
        // A selection keeps anchor 3 and position 9, and a bare cursor has both at 3.
        EXPECT_EQ(form.Memo1->textCursor().position(), c.select ? 9 : 3);
        EXPECT_TRUE(transcriptprobe::lines(form.Memo1).back().endsWith("line 101"));
    }
}

TEST(ClientSettings, PortServerAndNicknameAreRememberedFromTheDefaults) {
    {
        TForm1 first;
        EXPECT_EQ(first.SpinEdit1->value(), 23);
        EXPECT_EQ(first.Edit1->text(), "127.0.0.1");
        EXPECT_EQ(first.Edit3->text(), "Vane");
        first.SpinEdit1->setValue(2323);
        first.Edit1->setText("chat.example");
        first.Edit3->setText("");
    }
    TForm1 again;
    EXPECT_EQ(again.SpinEdit1->value(), 2323);
    EXPECT_EQ(again.Edit1->text(), "chat.example");
    EXPECT_EQ(again.Edit3->text(), "");
}

}  // namespace
