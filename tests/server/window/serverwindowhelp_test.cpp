#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PMain.h"
#include "dialogtreeview.h"
#include "rawclient.h"

namespace {

namespace fs = std::filesystem;

// Answers every box with Cancel / No, and counts the boxes.
class CountingPrompter : public OperatorPrompter {
public:
    QString inputQuery(const QString&, const QString&, const QString& initial) override {
        ++inputs;
        return initial;
    }
    bool confirm(const QString&, const QString&) override {
        ++confirms;
        return false;
    }

    int inputs = 0;
    int confirms = 0;
};

// A server window on a dialog file of its own, with errors recorded instead of shown.
class ServerWindowHelp : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("serverhelp-" + std::to_string(::getpid()) + "-" + test->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        m_form.reset();
        fs::remove_all(m_dir);
    }

    TForm1& open() {
        ServerWindowOptions options;
        options.dialogPath = (m_dir / "Dialogs.dlg").string();
        options.reportError = [this](const QString& message) { errors.push_back(message); };
        options.prompter = prompter;
        options.lookupAddress = [] { return std::string("192.168.1.5"); };
        m_form = std::make_unique<TForm1>(std::move(options));
        return *m_form;
    }
    void close() { m_form.reset(); }
    void writeDialogs(const std::string& bytes) const {
        std::ofstream(m_dir / "Dialogs.dlg", std::ios::binary) << bytes;
    }

    template <typename T>
    T* control(const char* name) {
        T* const found = m_form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Listens through the window on a port the system picks for the core.
    void start() {
        m_form->server().start(0);
        control<QPushButton>("Button1")->setText("Stop");
    }
    std::unique_ptr<RawClient> join(const std::string& name) {
        auto client = std::make_unique<RawClient>(m_form->server().port());
        client->sendLine(name);
        EXPECT_TRUE(client->readLine().has_value());  // welcome
        EXPECT_TRUE(client->readLine().has_value());  // greeting
        return client;
    }

    std::vector<QString> errors;
    std::shared_ptr<CountingPrompter> prompter = std::make_shared<CountingPrompter>();

private:
    fs::path m_dir;
    std::unique_ptr<TForm1> m_form;
};

// While the stop waits for a thread in its answer wait, the window keeps running its event loop,
// shows a busy cursor, and a click on the disabled button is not carried out afterwards.
TEST_F(ServerWindowHelp, StopShowsItIsBusyAndTakesOneClick) {
    TForm1& form = open();
    control<QSpinBox>("SpinEdit2")->setValue(1);
    start();
    const auto ann = join("Ann");
    ann->sendLine("say:Unknown words");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.server().pendingQuestion() == "Unknown words"; }, 5000));

    auto* button = control<QPushButton>("Button1");
    bool sawBusy = false;
    bool sawDisabled = false;
    QTimer during;
    during.setInterval(20);
    QObject::connect(&during, &QTimer::timeout, [&] {
        sawBusy = sawBusy || form.cursor().shape() == Qt::WaitCursor;
        sawDisabled = sawDisabled || !button->isEnabled();
        QTest::mouseClick(button, Qt::LeftButton);
    });
    during.start();
    button->click();
    during.stop();

    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(button->text(), "Start");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_NE(form.cursor().shape(), Qt::WaitCursor);
    QTest::qWait(50);
    EXPECT_FALSE(form.server().isListening());
}

TEST_F(ServerWindowHelp, PortAndAnswerWaitAreRememberedFromTheDefaults) {
    open();
    EXPECT_EQ(control<QSpinBox>("SpinEdit1")->value(), 23);
    EXPECT_EQ(control<QSpinBox>("SpinEdit2")->value(), 5);
    control<QSpinBox>("SpinEdit1")->setValue(2323);
    control<QSpinBox>("SpinEdit2")->setValue(12);
    close();

    TForm1& again = open();
    EXPECT_EQ(control<QSpinBox>("SpinEdit1")->value(), 2323);
    EXPECT_EQ(control<QSpinBox>("SpinEdit2")->value(), 12);
    EXPECT_EQ(again.server().answerWait(), 12);
}

// Each click on the talks list copies and shows one history, whether it moves the selection or
// lands on the entry already selected.
TEST_F(ServerWindowHelp, OneClickShowsTheHistoryOnce) {
    TForm1& form = open();
    start();
    const auto ann = join("Ann");
    const auto bob = join("Bob");
    form.refreshtalklist();
    form.show();
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    QApplication::processEvents();
    auto* list = control<QListWidget>("ListBox1");
    auto* history = control<QPlainTextEdit>("Memo1");
    int shown = 0;
    QObject::connect(history, &QPlainTextEdit::textChanged, [&] { ++shown; });

    const auto clickRow = [&](int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickRow(1);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(history->toPlainText().endsWith(": Bob connected"));
    clickRow(1);
    EXPECT_EQ(shown, 2);
    clickRow(0);
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(history->toPlainText().endsWith(": Ann connected"));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(shown, 4);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(form.server().stop());
}

// A tree with "hello" in several places, case apart, and one long text.
constexpr const char* FindTree =
    "Root\r\n\tHello there\r\n\t\thi\r\n\tWhat now\r\n\t\tsay HELLO back\r\n\tA very long sentence that the "
    "tree view cannot show in its width, however the operator arranges the window, so it is cut short\r\n";

QString selectedText(DialogTreeView* tree) {
    const QModelIndexList selected = tree->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : selected.front().data().toString();
}

// Ctrl+F opens the field; typing moves nothing; Enter and F3 step forward through the matches in
// tree order, wrapping round; Shift+F3 steps back; Escape closes the field and F3 goes on working.
TEST_F(ServerWindowHelp, FindStepsThroughMatchesInTreeOrder) {
    writeDialogs(FindTree);
    TForm1& form = open();
    form.show();
    QApplication::setActiveWindow(&form);
    auto* tree = control<DialogTreeView>("TreeView1");
    auto* field = control<QLineEdit>("FindEdit");
    const QRect treePlace = tree->geometry();
    tree->setFocus();
    EXPECT_FALSE(field->isVisible());

    QTest::keyClick(tree, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(field->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_LE(tree->geometry().bottom(), field->geometry().top());
    QTest::keyClicks(field, "hElLo");
    EXPECT_EQ(selectedText(tree), "");

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* selected;
    };
    const Step steps[] = {
        {Qt::Key_Return, Qt::NoModifier, "Hello there"}, {Qt::Key_F3, Qt::NoModifier, "say HELLO back"},
        {Qt::Key_F3, Qt::NoModifier, "Hello there"},     {Qt::Key_F3, Qt::ShiftModifier, "say HELLO back"},
        {Qt::Key_Return, Qt::NoModifier, "Hello there"},
    };
    for (const Step& step : steps) {
        QTest::keyClick(field, step.key, step.modifiers);
        EXPECT_EQ(selectedText(tree), step.selected);
    }

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(tree->geometry(), treePlace);
    QTest::keyClick(tree, Qt::Key_F3);
    EXPECT_EQ(selectedText(tree), "say HELLO back");
    QTest::keyClick(control<QPushButton>("Button4"), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(selectedText(tree), "Hello there");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ServerWindowHelp, TooltipsShowTheWholeTextAndKeysPressTheButtons) {
    writeDialogs(FindTree);
    TForm1& form = open();
    form.show();
    QApplication::setActiveWindow(&form);
    auto* tree = control<DialogTreeView>("TreeView1");
    const QModelIndex root = tree->model()->index(0, 0);
    const QModelIndex longText = tree->model()->index(2, 0, root);
    EXPECT_TRUE(longText.data(Qt::ToolTipRole).toString().endsWith("so it is cut short"));

    // Delete asks to delete the selected node as the button does; Insert asks for a new sentence.
    tree->setCurrentIndex(longText);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(prompter->confirms, 1);
    QTest::keyClick(tree, Qt::Key_Insert);
    EXPECT_EQ(prompter->inputs, 1);
}

}  // namespace
