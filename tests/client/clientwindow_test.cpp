/*
 * Checks the client window's construction with no network involved. It covers the starting values
 * and sizes of the controls, the fixed geometry and layout, the tab order, how the port field
 * turns text into a port, the full stop added to error texts, and how AddColoredLine appends
 * coloured, literal lines to the transcript. typeText and loseFocus send synthetic key and focus
 * events, so the widgets handle the input as if a user had typed it.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "PMain.h"
#include "errortext.h"
#include "transcriptprobe.h"

namespace {

const QColor Green(0, 128, 0);
const QColor Blue(0, 0, 255);

// Types text into a widget key by key, as a user would.
void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        // Key code 0 with the character as event text makes the widget insert the text with no
        // special-key handling.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
    }
}

void loseFocus(QWidget* widget) {
    // The focus-out event is what makes the spin box turn its typed text into a value.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
}

class ClientWindowTest : public ::testing::Test {
protected:
    TForm1 form;
};

TEST_F(ClientWindowTest, ControlsStartAsDescribed) {
    EXPECT_EQ(form.windowTitle(), "Parleyvane Client");
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pointSize(), 8);

    auto* port = form.findChild<QSpinBox*>("SpinEdit1");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->minimum(), 0);
    // The range covers every 16-bit TCP port.
    EXPECT_EQ(port->maximum(), 65535);
    EXPECT_EQ(port->value(), 23);

    struct Case {
        const char* name;
        const char* text;
    };
    const Case edits[] = {{"Edit1", "127.0.0.1"}, {"Edit3", "Vane"}, {"Edit2", ""}};
    for (const Case& c : edits) {
        SCOPED_TRACE(c.name);
        auto* edit = form.findChild<QLineEdit*>(c.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), c.text);
    }
    const Case buttons[] = {{"Button1", "Connect"}, {"Button2", "Send"}};
    for (const Case& c : buttons) {
        SCOPED_TRACE(c.name);
        auto* button = form.findChild<QPushButton*>(c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.text);
        // No default button: Enter in a field must press nothing.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }

    auto* memo = form.findChild<QTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    // The transcript stays editable, but pasted rich text is taken as plain text.
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_FALSE(memo->acceptRichText());
    EXPECT_EQ(memo->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_NE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(memo->document()->isEmpty());

    auto* timer = form.findChild<QTimer*>("Timer1");
    ASSERT_NE(timer, nullptr);
    // The poll runs every 100 ms and only while connected.
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(form.Client.IsConnected());
}

TEST_F(ClientWindowTest, WindowIsFixedWithoutMaximiseAtItsFirstPlace) {
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(form.minimumSize(), QSize(498, 318));
    EXPECT_EQ(form.maximumSize(), QSize(498, 318));
    EXPECT_EQ(form.pos(), QPoint(753, 331));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(ClientWindowTest, LayoutHasTopBarTranscriptAndBottomRow) {
    struct Case {
        const char* name;
        int width;
        int height;  // 0: any
    };
    const Case sizes[] = {{"SpinEdit1", 73, 0}, {"Edit1", 81, 0},  {"Edit3", 81, 0},  {"Button1", 75, 21},
                          {"Memo1", 497, 265},  {"Edit2", 401, 0}, {"Button2", 97, 0}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.name);
        auto* widget = form.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->width(), c.width);
        if (c.height != 0) {
            EXPECT_EQ(widget->height(), c.height);
        }
        // Every widget lies wholly inside the window.
        EXPECT_TRUE(form.rect().contains(widget->geometry()));
    }

    // Top bar, left to right: each label just before its field, the connect button at the right end.
    const char* topBar[][2] = {{"Port:", "SpinEdit1"}, {"Server:", "Edit1"}, {"Name:", "Edit3"}};
    int left = 0;
    for (const auto& pair : topBar) {
        SCOPED_TRACE(pair[0]);
        QLabel* label = nullptr;
        // Labels are found by their text; if several share it, the last one found wins.
        for (QLabel* candidate : form.findChildren<QLabel*>()) {
            if (candidate->text() == pair[0]) {
                label = candidate;
            }
        }
        ASSERT_NE(label, nullptr);
        auto* field = form.findChild<QWidget*>(pair[1]);
        EXPECT_GE(label->x(), left);
        // A label's right edge must not pass its field's left edge; this keeps each label just
        // before its own field.
        EXPECT_LE(label->geometry().right(), field->x());
        EXPECT_LE(label->sizeHint().width(), label->width()) << "label text is cut off";
        EXPECT_LE(field->geometry().bottom(), 32);
        // geometry().right() is inclusive, so adding 1 gives the first column after the field,
        // where the next label may start.
        left = field->geometry().right() + 1;
    }
    EXPECT_GE(form.Button1->x(), left);
    // The connect button reaches within a few pixels of the right edge.
    EXPECT_GE(form.Button1->geometry().right(), 490);
    EXPECT_LE(form.Button1->geometry().bottom(), 32);

    // The transcript begins one row below the top bar, whose widgets end at row 32 or above.
    EXPECT_EQ(form.Memo1->y(), 33);
    EXPECT_LE(form.Memo1->geometry().bottom() + 1, form.Edit2->y());
    // Row 317 is the last pixel row of the 318-pixel-high window.
    EXPECT_EQ(form.Edit2->geometry().bottom(), 317);
    EXPECT_EQ(form.Button2->geometry().bottom(), 317);
    EXPECT_LE(form.Edit2->geometry().right(), form.Button2->x());
}

TEST_F(ClientWindowTest, TabOrderRunsFromConnectToTranscript) {
    const QList<QWidget*> expected = {form.Button1, form.SpinEdit1, form.Edit1, form.Edit3,
                                      form.Edit2,   form.Button2,   form.Memo1};
    QList<QWidget*> order;
    QWidget* widget = form.Button1;
    // Walks the focus chain from Button1 and keeps the first visit of each expected widget,
    // ignoring all others. The 50-step cap stops a chain that never reaches them all.
    for (int step = 0; step < 50 && order.size() < expected.size(); ++step) {
        if (expected.contains(widget) && !order.contains(widget)) {
            order.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
}

TEST(PortField, TypedTextBecomesAPortWhenTheFieldLosesFocus) {
    struct Case {
        const char* name;
        const char* typed;
        int value;
    };
    const Case cases[] = {
        {"in range", "8080", 8080},          {"upper bound", "65535", 65535},
        {"above the range", "70000", 65535}, {"far above the range", "99999999999999999999999", 65535},
        {"empty text counts as 0", "", 0},   {"zero", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        // Selecting everything and pressing Delete empties the field first, so the typed text
        // replaces the default value.
        form.SpinEdit1->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(form.SpinEdit1, &erase);
        typeText(form.SpinEdit1, c.typed);
        loseFocus(form.SpinEdit1);
        EXPECT_EQ(form.SpinEdit1->value(), c.value);
    }
}

TEST(ErrorBoxText, FullStopOnlyAfterACharacterSortingAfterIt) {
    struct Case {
        const char* name;
        const char* message;
        const char* shown;
    };
    // A full stop is added only when the last character's code is above '.'. '/' comes right after
    // it and gets one, '-' comes before it and does not, and line breaks and blanks also sort
    // below it. Empty text stays empty.
    const Case cases[] = {
        {"letter", "Not Connected", "Not Connected."},
        {"full stop", "Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"socket error", "Socket Error # 10061\r\nConnection refused.",
         "Socket Error # 10061\r\nConnection refused."},
        {"unlisted code ends in line break", "Socket Error # 12345\r\n", "Socket Error # 12345\r\n"},
        {"trailing blank", "Operation would block. ", "Operation would block. "},
        {"digit", "code 7", "code 7."},
        {"slash sorts after", "a/", "a/."},
        {"hyphen sorts before", "a-", "a-"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorBoxText(QString::fromLatin1(c.message)), QString::fromLatin1(c.shown));
    }
}

TEST_F(ClientWindowTest, ColouredLinesGoAfterEachOtherInTheirColourOnly) {
    form.AddColoredLine(form.Memo1, "first", Green);
    // Every appended line ends with a line end, so the plain text keeps a trailing newline.
    EXPECT_EQ(form.Memo1->document()->toPlainText(), "first\n");
    form.AddColoredLine(form.Memo1, "second", Blue);
    form.AddColoredLine(form.Memo1, "", Green);
    form.AddColoredLine(form.Memo1, "fourth", Blue);

    EXPECT_EQ(transcriptprobe::lines(form.Memo1), QStringList({"first", "second", "", "fourth"}));
    EXPECT_TRUE(transcriptprobe::endsWithLineEnd(form.Memo1));
    const QColor colours[] = {Green, Blue, Green, Blue};
    for (int line : {0, 1, 3}) {
        SCOPED_TRACE(line);
        const auto looks = transcriptprobe::looks(form.Memo1, line);
        ASSERT_FALSE(looks.empty());
        for (const auto& look : looks) {
            EXPECT_FALSE(look.automaticColor);
            EXPECT_EQ(look.color, colours[line]);
            EXPECT_EQ(look.pointSize, 8);
            // Each run carries the window's font family and size explicitly, unlike status lines.
            EXPECT_EQ(look.families, QStringList({"MS Sans Serif"}));
        }
    }
}

TEST_F(ClientWindowTest, MarkupLookingTextIsShownLiterally) {
    // Tags, entities and comments must all come out as the exact characters given.
    const QString texts[] = {"<b>bold</b> &amp; <i>x</i>", "<img src=\"x.png\">", "<!-- -->", "&lt;"};
    for (const QString& text : texts) {
        form.AddColoredLine(form.Memo1, text, Blue);
    }
    EXPECT_EQ(transcriptprobe::lines(form.Memo1), QStringList(std::begin(texts), std::end(texts)));
    for (int line = 0; line < 4; ++line) {
        for (const auto& look : transcriptprobe::looks(form.Memo1, line)) {
            EXPECT_EQ(look.color, Blue);
        }
    }
}

TEST_F(ClientWindowTest, TextTypedAfterTheLastLineEndKeepsTheNextLineOnItsOwn) {
    form.AddColoredLine(form.Memo1, "bot", Blue);
    QTextCursor cursor(form.Memo1->document());
    cursor.movePosition(QTextCursor::End);
    // The user's text is added after the last line end, without a line end of its own.
    cursor.insertText("typed by the user");
    form.AddColoredLine(form.Memo1, "next", Green);
    form.AddColoredLine(form.Memo1, "after", Green);

    // The next coloured line starts on a new line instead of joining the typed text, and the
    // transcript again ends with a line end.
    EXPECT_EQ(transcriptprobe::lines(form.Memo1), QStringList({"bot", "typed by the user", "next", "after"}));
    EXPECT_TRUE(transcriptprobe::endsWithLineEnd(form.Memo1));
    for (const auto& look : transcriptprobe::looks(form.Memo1, 2)) {
        EXPECT_EQ(look.color, Green);
    }
}

}  // namespace
