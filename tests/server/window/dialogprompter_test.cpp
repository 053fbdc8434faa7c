/*
 * Drives the real input box and the real confirmation of DialogPrompter with simulated keys. Each
 * call blocks in the box's own event loop, so a zero-delay timer queued just before the call fires
 * inside that loop, finds the active modal widget, records what it shows and presses keys. The
 * value the call returns is then checked against the case.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "dialogprompter.h"

namespace {

// The real boxes, driven by keys once they are open.
TEST(DialogPrompterTest, InputBoxAndConfirmationAnswerAsDescribed) {
    struct Case {
        const char* name;
        QString initial;
        QString typed;  // typed over the opened text
        Qt::Key key;
        QString expected;
    };
    // Typing 300 characters and pressing Return yields only the first 255, so the field holds at
    // most 255.
    const QString tooLong(300, QLatin1Char('x'));
    const Case cases[] = {
        {"enter takes the typed text", "old", "new", Qt::Key_Return, "new"},
        {"escape gives the opening text", "old", "new", Qt::Key_Escape, "old"},
        {"escape on an empty field gives empty", "", "typed", Qt::Key_Escape, ""},
        {"at most 255 characters", "", tooLong, Qt::Key_Return, tooLong.left(255)},
    };
    QWidget owner;
    DialogPrompter prompter(&owner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString shownPrompt;
        bool fullySelected = false;
        // Must be queued before inputQuery, which does not return until a key closes the box; an
        // ASSERT inside returns only from this lambda.
        QTimer::singleShot(0, [&] {
            QWidget* const box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            auto* field = box->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            // The opening text must be fully selected so that typing replaces it: "old" then
            // typing "new" gives "new", not "oldnew".
            fullySelected = field->selectedText() == field->text();
            shownPrompt = box->findChild<QLabel*>()->text();
            QTest::keyClicks(field, c.typed);
            QTest::keyClick(field, c.key);
        });
        EXPECT_EQ(prompter.inputQuery("Caption", "Prompt", c.initial), c.expected);
        EXPECT_EQ(shownPrompt, "Prompt");
        EXPECT_TRUE(fullySelected);
    }

    const std::pair<Qt::Key, bool> answers[] = {{Qt::Key_Return, true}, {Qt::Key_Escape, false}};
    for (const auto& [key, expected] : answers) {
        SCOPED_TRACE(expected ? "enter means Yes" : "escape means No");
        // The init-capture copies the structured binding, which a plain lambda capture cannot name
        // before C++20.
        QTimer::singleShot(0, [key = key] {
            QWidget* const box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, key);
        });
        EXPECT_EQ(prompter.confirm("Confirm", "Sure?"), expected);
    }
}

}  // namespace
