/*
 * Gives the server window's controls accessible names and descriptions, found by objectName, and
 * ties labels to fields as buddies so a field is named by its label. Each helper looks its control
 * up first and does nothing when the window lacks it, so a missing control is skipped without
 * error. Besides naming, it puts the find field after the tree in the tab order, lets the keyboard
 * move through the history pane, adds window-wide page-switching shortcuts and hands the panes to
 * FocusRing.
 */
#include "serveraccessibility.h"

#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <utility>

#include "focusring.h"

namespace {

// Names a control and says what it does; a control the window does not have is left alone.
void describe(QWidget& window, const char* objectName, const QString& name, const QString& description) {
    // findChild searches every descendant, so a control on any page is found by its objectName
    // alone.
    QWidget* const control = window.findChild<QWidget*>(QString::fromLatin1(objectName));
    if (control == nullptr) {
        return;
    }
    // An empty name or description leaves what the control already has, so one call can set just
    // one of the two.
    if (!name.isEmpty()) {
        control->setAccessibleName(name);
    }
    if (!description.isEmpty()) {
        control->setAccessibleDescription(description);
    }
}

// Ties the label with this text to the control beside it, so the control is named by it.
void label(QWidget& window, const QString& text, const char* objectName) {
    QWidget* const control = window.findChild<QWidget*>(QString::fromLatin1(objectName));
    if (control == nullptr) {
        return;
    }
    // Only labels that are direct children of the control's parent are looked at, and every one
    // whose text matches exactly becomes a buddy of the control.
    for (QLabel* const candidate :
         control->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (candidate->text() == text) {
            candidate->setBuddy(control);
        }
    }
}

// A read-only pane the keyboard can read: a caret moves through it and selects, so a screen
// reader follows the lines.
void readableByKeyboard(QWidget& window, const char* objectName) {
    if (auto* const pane = window.findChild<QPlainTextEdit*>(QString::fromLatin1(objectName))) {
        // The flags replace what the pane had: it keeps mouse selection and gains a keyboard caret
        // while it stays read-only.
        pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab switch pages wherever the focus is in the window, not only on the
// pages, the way the page control turns them for its own controls: to the next (previous)
// enabled page, wrapping round.
void switchPagesFromAnywhere(QWidget& window, QTabWidget* pages) {
    // Builds one handler per step. Adding count keeps the index non-negative: with 4 pages on page
    // 0 and step -1, (0 - 1 + 4) % 4 is 3; on page 3 with step 1 it is 0. At most count passes
    // run, so with every page disabled the page stays put, and with no pages nothing runs.
    const auto turn = [pages](int step) {
        return [pages, step] {
            const int count = pages->count();
            int page = pages->currentIndex();
            for (int pass = 0; pass < count; ++pass) {
                page = (page + step + count) % count;
                if (pages->isTabEnabled(page)) {
                    pages->setCurrentIndex(page);
                    return;
                }
            }
        };
    };
    // Qt reports Shift+Tab as Backtab, so both forms of the backward keys are bound.
    const std::pair<QKeySequence, int> bindings[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
    };
    for (const auto& [keys, step] : bindings) {
        auto* const shortcut = new QShortcut(keys, &window);
        // WindowShortcut keeps the keys live while focus is on any control of the window.
        shortcut->setContext(Qt::WindowShortcut);
        // pages is the connection's context, so the handler is dropped if the page control is
        // destroyed first.
        QObject::connect(shortcut, &QShortcut::activated, pages, turn(step));
    }
}

}  // namespace

void describeServerWindow(QWidget& window) {
    label(window, QStringLiteral("Port:"), "SpinEdit1");
    label(window, QStringLiteral("Wait to get answer from client:"), "SpinEdit2");
    // The unit label after the field is tied to SpinEdit2 as well.
    label(window, QStringLiteral("senconds"), "SpinEdit2");
    label(window, QStringLiteral("History:"), "Memo1");

    describe(window, "Panel1", QStringLiteral("Settings"), {});
    describe(window, "SpinEdit1", {},
             QStringLiteral("TCP port to listen on, 1 to 65535, taken when Start is pressed"));
    describe(window, "SpinEdit2", {},
             QStringLiteral("In seconds, 1 to 1000: how long the bot waits for an answer it lacks before it "
                            "answers or asks back"));
    describe(window, "Button1", {}, QStringLiteral("Starts or stops listening for clients"));
    describe(window, "PageControl1", QStringLiteral("Pages"), {});
    // The tab bar is a control of its own and is named here too; the shortcuts are added only when
    // the page control exists.
    if (auto* const pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"))) {
        pages->tabBar()->setAccessibleName(QStringLiteral("Pages"));
        pages->tabBar()->setAccessibleDescription(QStringLiteral("Ctrl+Tab and Ctrl+Shift+Tab switch pages"));
        switchPagesFromAnywhere(window, pages);
    }

    describe(window, "TreeView1", QStringLiteral("Dialog tree"),
             QStringLiteral("Questions under the root, answers under each question. F2 edits the selected "
                            "sentence, Insert adds, Delete deletes, Ctrl+F finds"));
    describe(window, "FindEdit", QStringLiteral("Find"),
             QStringLiteral("Enter or F3 selects the next sentence containing the text, Shift+F3 the "
                            "previous one, Escape closes"));
    describe(window, "Button2", {}, QStringLiteral("Adds a sentence under the selected one"));
    describe(window, "Button3", {}, QStringLiteral("Deletes the selected sentence and everything below it"));
    describe(window, "Button4", {}, QStringLiteral("Changes the text of the selected sentence"));
    // Tabbing from the tree reaches the find field next; the order is left alone unless both
    // controls exist.
    if (QWidget* const tree = window.findChild<QWidget*>(QStringLiteral("TreeView1"))) {
        if (QWidget* const find = window.findChild<QWidget*>(QStringLiteral("FindEdit"))) {
            QWidget::setTabOrder(tree, find);
        }
    }

    describe(window, "ListBox1", QStringLiteral("Conversations"),
             QStringLiteral("The nickname in each of the 100 slots, as of the last Refresh"));
    describe(window, "Memo1", QStringLiteral("History"), QStringLiteral("The selected conversation's lines"));
    describe(window, "Button6", {}, QStringLiteral("Lists the nicknames of all slots again"));
    describe(window, "Button5", {},
             QStringLiteral("Sends the selected client the line \"Kicked by server!\"; the connection stays "
                            "open"));
    readableByKeyboard(window, "Memo1");

    // The log reads by lines on its own (LogView, LogAccessible).
    describe(window, "Memo2", QStringLiteral("Server log"), QStringLiteral("Timestamped server events"));
    describe(window, "StatusBar1", QStringLiteral("Status"), {});
    describe(window, "StatusPanel0", {}, QStringLiteral("The address clients connect to"));
    describe(window, "StatusPanel1", {}, QStringLiteral("The number of connected clients"));
    FocusRing::addToPanes(window);
}
