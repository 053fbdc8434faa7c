// The server window as a whole: its controls and layout, the settings, start-up, Start/Stop,
// closing and the server log.

#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialogtreeview.h"
#include "serverwindowfixture.h"

namespace {

namespace fs = std::filesystem;

// Sends a focus-out straight to the widget, so the field behaves as if the operator had tabbed
// away, without another widget having to take the focus first.
void loseFocus(QWidget* widget) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
}

TEST_F(ServerWindowTest, WindowHasTheDescribedControlsAndLayout) {
    TForm1& window = open();
    EXPECT_EQ(window.windowTitle(), "Parleyvane Implementation");
    // Equal minimum and maximum sizes make the window fixed, which fits the missing maximize
    // button.
    EXPECT_EQ(window.size(), QSize(513, 516));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    struct Case {
        const char* name;
        QRect geometry;
        const char* text;  // button caption, or nullptr
    };
    // Each geometry is relative to the widget's parent, so TreeView1 at 0,0 sits inside its page.
    // The top panel's height of 41 is where PageControl1 begins, and the status bar at 497 with
    // height 19 ends at the window's height of 516.
    const Case cases[] = {
        {"Panel1", {0, 0, 513, 41}, nullptr},         {"SpinEdit1", {48, 8, 65, 22}, nullptr},
        {"SpinEdit2", {288, 8, 57, 22}, nullptr},     {"Button1", {432, 8, 75, 25}, "Start"},
        {"PageControl1", {0, 41, 513, 336}, nullptr}, {"TreeView1", {0, 0, 417, 305}, nullptr},
        {"Button2", {424, 8, 75, 25}, "Add..."},      {"Button3", {424, 40, 75, 25}, "Delete"},
        {"Button4", {424, 72, 75, 25}, "Modify"},     {"ListBox1", {0, 0, 137, 273}, nullptr},
        {"Memo1", {144, 16, 353, 257}, nullptr},      {"Button6", {0, 280, 137, 25}, "Refresh"},
        {"Button5", {424, 280, 75, 25}, "Kick"},      {"Memo2", {0, 384, 513, 113}, nullptr},
        {"StatusBar1", {0, 497, 513, 19}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* const widget = control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.geometry);
        // Only rows with a caption are buttons; for the others the cast would give null, so it is
        // not tried.
        if (c.text != nullptr) {
            EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), c.text);
        }
    }

    struct Label {
        const char* text;
        QPoint position;
    };
    // Labels are found by their text, not by name, and the texts are compared as written, spelling
    // included.
    const Label labels[] = {{"Port:", {16, 16}},
                            {"Wait to get answer from client:", {136, 16}},
                            {"senconds", {352, 16}},
                            {"History:", {144, 0}}};
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        bool found = false;
        // Every label with the wanted text must sit at the position, and at least one must exist.
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text() == l.text) {
                found = true;
                EXPECT_EQ(label->pos(), l.position);
            }
        }
        EXPECT_TRUE(found);
    }

    auto* pages = control<QTabWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "Dialog snippets");
    EXPECT_EQ(pages->tabText(1), "Talks");
    EXPECT_EQ(pages->tabText(2), "Learning");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(tree()->indentation(), 19);
    // The tree must allow in-place editing, while the history box next to it is read-only.
    EXPECT_NE(tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(control<QPlainTextEdit>("Memo1")->isReadOnly());
    // The log takes no typing.
    auto* const log = control<LogView>("Memo2");
    const QString logged = log->toPlainText();
    // Typing into the log and finding its text unchanged shows that it refuses input, whatever
    // widget type it is.
    QTest::keyClicks(log, "typed");
    EXPECT_EQ(log->toPlainText(), logged);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(control<QListWidget>("ListBox1")->count(), 0);
    EXPECT_EQ(control<QLabel>("StatusPanel0")->minimumWidth(), 150);
    EXPECT_EQ(control<QLabel>("StatusPanel1")->minimumWidth(), 50);
}

TEST_F(ServerWindowTest, SettingFieldsSettleTypedTextWhenLeft) {
    open();
    struct Case {
        const char* field;
        const char* typed;
        int expected;
    };
    // The port field settles to 1..65535 and the answer wait to 1..1000. Empty, non-numeric, zero
    // and negative text gives the minimum of 1, and a twenty-digit number that overflows an int
    // still gives the maximum.
    const Case cases[] = {
        {"SpinEdit1", "2323", 2323},
        {"SpinEdit1", "70000", 65535},
        {"SpinEdit1", "99999999999999999999", 65535},
        {"SpinEdit1", "", 1},
        {"SpinEdit1", "abc", 1},
        {"SpinEdit1", "0", 1},
        {"SpinEdit1", "-7", 1},
        {"SpinEdit2", "1001", 1000},
        {"SpinEdit2", "", 1},
        {"SpinEdit2", "10", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        auto* spin = control<QSpinBox>(c.field);
        auto* edit = spin->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        // The text is cleared first, so the typed text replaces whatever the previous case left
        // rather than being appended to it.
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, c.typed);
        loseFocus(spin);
        EXPECT_EQ(spin->value(), c.expected);
        // Both the value and the shown text are checked, so the field must also show the settled
        // number and not what was typed.
        EXPECT_EQ(spin->text(), QString::number(c.expected));
    }
    // The answer wait follows its field at once.
    EXPECT_EQ(form().server().answerWait(), 10);
    control<QSpinBox>("SpinEdit2")->stepUp();
    EXPECT_EQ(form().server().answerWait(), 11);
}

TEST_F(ServerWindowTest, StartUpCompletesWithOrWithoutAGoodFile) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool lookupFails;
        std::vector<QString> errors;
        std::string tree;
        bool expanded;
    };
    // In "bad level", a level-3 item under a level-1 item is reported and reading stops. "Never
    // read" is then missing and only the lines before the bad one stay.
    const Case cases[] = {
        {"no file", std::nullopt, false, {}, "Root\n", false},
        {"good file",
         "Root\r\n\tHello\r\n\t\tHi\r\n\tBye\r\n",
         false,
         {},
         "Root\n\tHello\n\t\tHi\n\tBye\n",
         true},
        {"bad level",
         "Root\r\n\tHello\r\n\t\t\tToo deep\r\n\tNever read\r\n",
         false,
         {"Invalid level (3) for item \"Too deep\""},
         "Root\n\tHello\n",
         false},
        {"lookup fails", std::nullopt, true, {"Host not resolvable"}, "Root\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop reuses one fixture, so each case starts with no errors and no file, and writes
        // one only when the case has one.
        errors.clear();
        fs::remove(dialogPath());
        if (c.file) {
            writeDialogs(*c.file);
        }
        // The lookup throws to stand for a failed address lookup; its message becomes the reported
        // error and the panel shows 0.0.0.0.
        open([&]() -> std::string {
            if (c.lookupFails) {
                throw std::runtime_error("Host not resolvable");
            }
            return "192.168.1.5";
        });
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(treeText(), c.tree);
        // The tree the view shows must match the stored tree in every case, including after a bad
        // file.
        EXPECT_EQ(displayDump(), treeDump());
        EXPECT_EQ(panel(0), c.lookupFails ? "Server ip: 0.0.0.0" : "Server ip: 192.168.1.5");
        EXPECT_EQ(panel(1), "Clients: 0");
        EXPECT_EQ(caption(), "Start");
        EXPECT_FALSE(form().server().isListening());
        if (c.expanded) {
            EXPECT_TRUE(firstExpanded());
        }
    }
}

TEST_F(ServerWindowTest, StartOnABusyPortReportsAndStaysStopped) {
    open();
    // The holder keeps the port taken, so the first Start must fail with the bind error.
    PortHolder holder;
    control<QSpinBox>("SpinEdit1")->setValue(holder.port());
    click("Button1");
    EXPECT_EQ(errors, std::vector<QString>{"Could not bind socket. Address and port are already in use."});
    EXPECT_EQ(caption(), "Start");
    EXPECT_FALSE(form().server().isListening());

    // Once the port is freed, the same click binds it, and a raw client connecting proves the
    // server listens there.
    holder.release();
    errors.clear();
    click("Button1");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(caption(), "Stop");
    EXPECT_EQ(form().server().port(), holder.port());
    RawClient client(holder.port());
    EXPECT_TRUE(client.connected());

    click("Button1");
    EXPECT_EQ(caption(), "Start");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ServerWindowTest, StopHangsUpEveryClientAndCountsDown) {
    open();
    startServer();
    const auto ann = join("Ann");
    const auto bob = join("Bob");
    // The client count changes as connections arrive, so it is polled rather than read at once.
    ASSERT_TRUE(waitFor([&] { return panel(1) == "Clients: 2"; }));

    click("Button1");
    EXPECT_EQ(caption(), "Start");
    EXPECT_TRUE(errors.empty());
    // Stopping must close each client's connection, and the log then records each departure.
    EXPECT_TRUE(ann->waitForClose());
    EXPECT_TRUE(bob->waitForClose());
    EXPECT_TRUE(waitFor([&] { return panel(1) == "Clients: 0"; }));
    EXPECT_TRUE(
        waitFor([&] { return logHasLine(": Ann disconnected!") && logHasLine(": Bob disconnected!"); }));
    EXPECT_TRUE(logHasLine(": Ann connected!"));
}

// A connection thread in its answer wait outlasts the stop's 5 seconds: the stop fails and the
// server still counts as listening until a second stop after the wait.
TEST_F(ServerWindowTest, StopDuringALongAnswerWaitFailsUntilTheWaitIsOver) {
    open();
    control<QSpinBox>("SpinEdit2")->setValue(6);
    startServer();
    const auto ann = join("Ann");
    ann->sendLine("say:Unknown words");
    // Polling for the pending question makes the click come only once the connection thread is in
    // its answer wait.
    ASSERT_TRUE(waitFor([&] { return form().server().pendingQuestion() == "Unknown words"; }));

    click("Button1");
    EXPECT_EQ(errors, std::vector<QString>{"Terminate Thread Timeout"});
    EXPECT_EQ(caption(), "Stop");
    // The failed stop leaves the caption at Stop and the button usable, and closing is refused as
    // while listening.
    EXPECT_TRUE(control<QPushButton>("Button1")->isEnabled());
    EXPECT_FALSE(form().close());
    EXPECT_TRUE(waitFor([&] { return logHasLine(": Please stop the server first!"); }));

    errors.clear();
    // The first stop spent 5 of the 6 seconds, so the second stop's own wait covers the rest and
    // succeeds.
    click("Button1");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(caption(), "Start");
    EXPECT_TRUE(form().close());
}

TEST_F(ServerWindowTest, CloseIsRefusedWhileListeningAndSavesWhenStopped) {
    open();
    startServer();
    // A refused close writes no file and shows no error; it only logs a request to stop first.
    EXPECT_FALSE(form().close());
    EXPECT_TRUE(waitFor([&] { return logHasLine(": Please stop the server first!"); }));
    EXPECT_FALSE(fs::exists(dialogPath()));
    EXPECT_TRUE(errors.empty());

    click("Button1");
    EXPECT_TRUE(form().close());
    // Started without a file, the close writes just the root, with CRLF line ends.
    EXPECT_EQ(readDialogs(), "Root\r\n");
}

TEST_F(ServerWindowTest, CloseWritesTheTreeAsEditedAndLearned) {
    // The file given here uses bare LF line ends, while the file written back uses CRLF.
    writeDialogs("Root\n\tHello\n\t\tHi\n");
    open();
    select("Hello");
    prompter->typed = "Hey";
    // Button2 ("Add...") takes the prompter's typed text as a new answer under the selected
    // "Hello".
    click("Button2");
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    std::string reply;
    {
        // The client lives only in this block, so it is gone before Stop is clicked.
        const auto ann = join("Ann");
        ann->sendLine("say:Hello");
        reply = ann->readLine().value_or("");
        // Either answer under "Hello" may be chosen. The expected file takes the reply without its
        // "say:" prefix; for "say:Hi" that is "Hi", which becomes a question with "Thanks" under
        // it.
        ASSERT_TRUE(reply == "say:Hi" || reply == "say:Hey") << reply;
        ann->sendLine("say:Thanks");  // an answer to the reply, and a new question
        ASSERT_TRUE(waitFor([&] { return treeText().ends_with("\tThanks\n"); }));
    }
    click("Button1");
    EXPECT_TRUE(form().close());
    EXPECT_EQ(readDialogs(), "Root\r\n\tHello\r\n\t\tHi\r\n\t\tHey\r\n\t" + reply.substr(4) +
                                 "\r\n\t\tThanks\r\n\tThanks\r\n");
}

TEST_F(ServerWindowTest, FailedSaveKeepsTheWindowOpen) {
    open();
    // A directory at the file's path makes the save fail with "Is a directory".
    std::filesystem::create_directory(dialogPath());  // the rename over it fails
    EXPECT_FALSE(form().close());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Cannot create file \"" + QString::fromStdString(dialogPath()) + "\". Is a directory");
    // The operator can go on, and the next close tries again.
    EXPECT_FALSE(form().close());
    // Each close attempt tries the save again and reports once more.
    EXPECT_EQ(errors.size(), 2u);
}

// A dialog file that another server has ends the window's creation; one whose lock file cannot be
// made is reported, and the window goes on.
TEST_F(ServerWindowTest, TheDialogFileMustBeFreeAndLockable) {
    {
        // Another store holding the same path makes the window's creation throw without reporting
        // anything. The block ends so that store lets go before the next open.
        DialogTree tree;
        ServerLock lock;
        TreeStore other(tree, lock, [](const std::string&) {});
        other.open(dialogPath());
        EXPECT_THROW(open(), TreeFileInUse);
        EXPECT_TRUE(errors.empty());
    }
    open();
    EXPECT_TRUE(errors.empty());

    // A path under a folder that does not exist makes the lock file impossible to create; this is
    // reported, and the window still opens stopped.
    const std::string unwritable = dialogPath() + "/missing/Dialogs.dlg";
    open([] { return std::string("192.168.1.5"); }, unwritable);
    EXPECT_EQ(errors, std::vector<QString>{"Cannot create file \"" + QString::fromStdString(unwritable) +
                                           ".lock\". No such file or directory"});
    EXPECT_EQ(caption(), "Start");
}

TEST_F(ServerWindowTest, LogKeepsUpWithManyThreadsInOrder) {
    open();
    // With 4 writers of 2500 lines each, the log must end up with 10000 lines from them.
    constexpr int Threads = 4;
    constexpr int Lines = 2500;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < Lines; ++i) {
                form().server().addLogLine(": writer " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Lines reach the log after the writers return, so the count is polled.
    ASSERT_TRUE(waitFor([&] { return logLines().size() >= Threads * Lines; }));
    std::vector<int> next(Threads, 0);
    for (const QString& line : logLines()) {
        // Each line must have text before the ": writer " marker.
        const qsizetype at = line.indexOf(": writer ");
        ASSERT_GT(at, 0) << line.toStdString();
        const QStringList parts = line.mid(at + 9).split(' ');
        const int writer = parts.at(0).toInt();
        // Each writer's next line must carry exactly the expected index, so a line that is lost,
        // repeated or out of order fails here.
        EXPECT_EQ(parts.at(2).toInt(), next[writer]);
        next[writer] = parts.at(2).toInt() + 1;
    }
    // Every writer must have reached 2500, so none of its lines is missing at the end.
    EXPECT_EQ(next, std::vector<int>(Threads, Lines));
}

}  // namespace
