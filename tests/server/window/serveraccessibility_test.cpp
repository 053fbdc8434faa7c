#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accessibilitycheck.h"
#include "dialogprompter.h"
#include "keyboardpaths.h"
#include "learnedmodel.h"
#include "serverwindowfixture.h"

namespace {

class ServerAccessibility : public ServerWindowTest {
protected:
    QTabWidget* pages() { return control<QTabWidget>("PageControl1"); }

    // Shows the page with this tab text and puts the focus on its first control.
    void showPage(const QString& text) {
        for (int page = 0; page < pages()->count(); ++page) {
            if (pages()->tabText(page) == text) {
                pages()->setCurrentIndex(page);
            }
        }
        ASSERT_EQ(pages()->tabText(pages()->currentIndex()), text);
        QWidget* const page = pages()->currentWidget();
        QWidget* first = page->nextInFocusChain();
        while (first != page && !(page->isAncestorOf(first) && first->isVisible() &&
                                  (first->focusPolicy() & Qt::TabFocus) != 0)) {
            first = first->nextInFocusChain();
        }
        first->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
};

// Every control on every page is named, every label names a control, every pane shows its focus,
// and Tab walks each page in the order of the table, reaching every control shown (new pages and
// buttons included).
TEST_F(ServerAccessibility, EveryControlIsNamedAndTabWalksEachPage) {
    writeDialogs("Root\r\n\tHello\r\n\t\tHi\r\n");
    TForm1& window = open();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (const std::string& fault : accessibilitycheck::faults(window)) {
        ADD_FAILURE() << fault;
    }
    for (int page = 0; page < pages()->count(); ++page) {
        pages()->setCurrentIndex(page);
        for (const std::string& fault : accessibilitycheck::unseenFocus(window)) {
            ADD_FAILURE() << pages()->tabText(page).toStdString() << ": " << fault;
        }
    }
    std::vector<QString> walked;
    for (const KeyboardPath& path : keyboardPaths()) {
        if (window.windowTitle() != path.window) {
            continue;
        }
        SCOPED_TRACE(std::string(path.page) + " " + path.keys);
        showPage(path.page);
        if (path.keys[0] != '\0') {
            QTest::keySequence(QApplication::focusWidget(), QKeySequence(path.keys));
        }
        const std::vector<std::string> cycle =
            accessibilitycheck::tabCycle(window.findChild<QWidget*>(path.order.front().c_str()));
        EXPECT_EQ(cycle, path.order);
        walked.push_back(path.page);
    }
    // On every page, also one without a row of its own, Tab reaches every control shown.
    for (int page = 0; page < pages()->count(); ++page) {
        const QString text = pages()->tabText(page);
        SCOPED_TRACE(text.toStdString());
        showPage(text);
        std::vector<std::string> cycle = accessibilitycheck::tabCycle(QApplication::focusWidget());
        std::vector<std::string> shown = accessibilitycheck::reachable(window);
        std::sort(cycle.begin(), cycle.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(cycle, shown);
    }
    EXPECT_FALSE(walked.empty());
}

// Ctrl+Tab and Ctrl+Shift+Tab switch pages from wherever the focus is in the window, wrapping
// round, as a page control does for its own controls.
TEST_F(ServerAccessibility, CtrlTabSwitchesPagesFromAnyControl) {
    TForm1& window = open();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const int count = pages()->count();
    for (const char* name : {"SpinEdit1", "Button1", "TreeView1", "Button3", "Memo2"}) {
        SCOPED_TRACE(name);
        pages()->setCurrentIndex(0);
        window.findChild<QWidget*>(name)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(pages()->currentIndex(), 1 % count);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(pages()->currentIndex(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(pages()->currentIndex(), count - 1);
    }
}

// A move in the tree or the talks list is announced: when the current row moves, Qt's item views
// tell assistive technology, which then reads the focused row by its accessible text (a free
// slot as such rather than as silence).
TEST_F(ServerAccessibility, MovesInTheTreeAndTheTalksListAreAnnounced) {
    writeDialogs("Root\r\n\tHello\r\n\t\tHi\r\n\tBye\r\n");
    TForm1& window = open();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto announced = [](QWidget* view) {
        QAccessibleInterface* const row = QAccessible::queryAccessibleInterface(view)->focusChild();
        return row != nullptr ? row->text(QAccessible::Name).toStdString() : std::string("(nothing)");
    };

    DialogTreeView* const view = tree();
    view->setFocus(Qt::TabFocusReason);
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(announced(view), "Hello");

    showPage("Talks");
    window.refreshtalklist();
    auto* const talks = control<QListWidget>("ListBox1");
    talks->setFocus(Qt::TabFocusReason);
    talks->setCurrentRow(0);
    QTest::keyClick(talks, Qt::Key_Down);
    EXPECT_EQ(talks->currentRow(), 1);
    EXPECT_EQ(announced(talks), "no nickname");
}

// A move in the learned list is announced cell by cell, an empty cell (a node the control
// program taught, with no address) by what it lacks.
TEST(LearnedListAccessibility, MovesAreAnnouncedAndEmptyCellsSaySo) {
    const std::vector<LearningControls::LearnedNode> nodes = {
        {1, LearningControls::Time(std::chrono::seconds(1700000000)), "Ann", "127.0.0.1", true, "Hello", ""},
        {2, LearningControls::Time(std::chrono::seconds(1700000060)), "", "", false, "Hi", "Hello"},
    };
    LearnedModel model([&](NodeId node) { return std::optional(nodes[node - 1]); });
    model.reset({1, 2});
    QTableView view;
    view.setModel(&model);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus(Qt::TabFocusReason);
    const auto announced = [&] {
        QAccessibleInterface* const cell = QAccessible::queryAccessibleInterface(&view)->focusChild();
        return cell != nullptr ? cell->text(QAccessible::Name).toStdString() : std::string("(nothing)");
    };
    const std::pair<int, std::string> cases[] = {
        {LearnedModel::NicknameColumn, "no nickname"},
        {LearnedModel::AddressColumn, "no address"},
        {LearnedModel::KindColumn, "answer"},
        {LearnedModel::TextColumn, "Hi"},
    };
    for (const auto& [column, expected] : cases) {
        SCOPED_TRACE(column);
        // Newest first: row 0 is the node without a teacher's nickname or address.
        view.setCurrentIndex(model.index(0, column));
        QTest::keyClick(&view, Qt::Key_Down);
        EXPECT_EQ(announced(), model.index(1, column).data().toString().toStdString());
        QTest::keyClick(&view, Qt::Key_Up);
        EXPECT_EQ(announced(), expected);
    }
}

// The editor's boxes: the input box's field is named by its prompt, the buttons by their
// captions, each box by its title.
TEST(ServerBoxesAccessibility, BoxesAreNamedByTheirTitlesAndFields) {
    QWidget owner;
    DialogPrompter prompter(&owner);
    std::vector<std::string> faults;
    QString fieldName;
    QTimer::singleShot(0, [&] {
        QWidget* const box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        faults = accessibilitycheck::faults(*box);
        fieldName = accessibilitycheck::nameOf(box->findChild<QLineEdit*>());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    prompter.inputQuery("New sentence", "Please enter a new sentence", "");
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_EQ(fieldName.toStdString(), "Please enter a new sentence");

    QTimer::singleShot(0, [&] {
        QWidget* const box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        faults = accessibilitycheck::unnamed(*box);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    prompter.confirm("Confirm", "Do you really want to delete the selected sentence(s)?");
    EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
