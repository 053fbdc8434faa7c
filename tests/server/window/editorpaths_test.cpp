// The editor's paths that lose data when they go wrong, driven through the real input box: a fake
// prompter would hide what the box itself does to a text (it cut long texts to its limit).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "PMain.h"
#include "dialogtreeview.h"
#include "logview.h"
#include "rawclient.h"

namespace {

namespace fs = std::filesystem;

// A port that was free a moment ago.
std::uint16_t freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

class EditorPathsTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir =
            fs::temp_directory_path() / ("editorpaths-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        m_form.reset();
        fs::remove_all(m_dir);
    }

    std::string dialogPath() const { return (m_dir / "Dialogs.dlg").string(); }
    std::string readDialogs() const {
        std::ifstream in(dialogPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A window on a file with these bytes and the real boxes, started afresh (without the journal
    // a window before left); errors are kept, not shown.
    TForm1& open(const std::string& file) {
        m_form.reset();
        fs::remove(dialogPath() + ".journal");
        fs::remove(dialogPath() + ".state");
        std::ofstream(dialogPath(), std::ios::binary) << file;
        ServerWindowOptions options;
        options.dialogPath = dialogPath();
        options.reportError = [this](const QString& message) { errors.push_back(message); };
        options.lookupAddress = [] { return std::string("127.0.0.1"); };
        options.autosaveInterval = std::chrono::milliseconds::zero();
        // One window at a time has the file: the previous one goes first.
        m_form.reset();
        m_form = std::make_unique<TForm1>(std::move(options));
        return *m_form;
    }
    DialogTreeView* tree() { return m_form->findChild<DialogTreeView*>("TreeView1"); }

    // The row showing this text, searched below node 0 to two levels.
    QModelIndex row(const QString& text) {
        const QAbstractItemModel* const model = tree()->model();
        const QModelIndex root = model->index(0, 0);
        if (root.data().toString() == text) {
            return root;
        }
        for (int q = 0; q < model->rowCount(root); ++q) {
            const QModelIndex question = model->index(q, 0, root);
            if (question.data().toString() == text) {
                return question;
            }
            for (int a = 0; a < model->rowCount(question); ++a) {
                if (model->index(a, 0, question).data().toString() == text) {
                    return model->index(a, 0, question);
                }
            }
        }
        return {};
    }
    void select(const QString& text) {
        const QModelIndex found = row(text);
        ASSERT_TRUE(found.isValid()) << text.toStdString();
        tree()->setCurrentIndex(found);
    }
    // Presses the button and, once its box is open, lets work act on the box's field; then OK.
    void pressAndAnswer(const char* button, const std::function<void(QLineEdit&)>& work) {
        bool answered = false;
        QTimer::singleShot(0, [&] {
            QWidget* const box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            auto* const field = box->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            work(*field);
            QTest::keyClick(field, Qt::Key_Return);
            answered = true;
        });
        m_form->findChild<QPushButton*>(button)->click();
        EXPECT_TRUE(answered);
    }
    std::string treeText() {
        return m_form->server().withTree([](const DialogTree& t) {
            std::string text;
            for (std::size_t i = 0; i < t.count(); ++i) {
                text += std::string(t.level(i), '\t') + std::string(t.text(i)) + "\n";
            }
            return text;
        });
    }

    std::vector<QString> errors;

private:
    fs::path m_dir;
    std::unique_ptr<TForm1> m_form;
};

TEST_F(EditorPathsTest, ModifyKeepsLongTextsAndLimitsOnlyWhatIsTyped) {
    const std::string learned(1000, 'L');
    struct Case {
        const char* name;
        std::string before;
        std::function<void(QLineEdit&)> work;
        std::string after;
    };
    const Case cases[] = {
        {"OK without a change", learned, [](QLineEdit&) {}, learned},
        {"shortened by the operator", learned,
         [](QLineEdit& field) {
             QTest::keyClick(&field, Qt::Key_End);
             for (int i = 0; i < 10; ++i) {
                 QTest::keyClick(&field, Qt::Key_Backspace);
             }
         },
         std::string(990, 'L')},
        {"rewritten shorter", learned, [](QLineEdit& field) { QTest::keyClicks(&field, "Short now"); },
         "Short now"},
        {"a long text cannot grow", learned,
         [](QLineEdit& field) {
             QTest::keyClick(&field, Qt::Key_End);
             QTest::keyClicks(&field, "more");
         },
         learned},
        {"a short text takes 255 typed characters", "Short",
         [](QLineEdit& field) { QTest::keyClicks(&field, QString(300, 'T')); }, std::string(255, 'T')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("Root\r\n\tQuestion\r\n\t\t" + c.before + "\r\n");
        select(QString::fromStdString(c.before));
        pressAndAnswer("Button4", c.work);
        EXPECT_EQ(treeText(), "Root\n\tQuestion\n\t\t" + c.after + "\n");
    }
}

TEST_F(EditorPathsTest, BlankInputCountsAsEmpty) {
    struct Case {
        const char* name;
        const char* button;
        const char* selected;
        QString typed;
        std::string after;
    };
    const std::string unchanged = "Root\n\tQ1\n\t\tA1\n";
    const Case cases[] = {
        {"Add with spaces", "Button2", "Q1", "   ", unchanged},
        {"Add with a tab and spaces", "Button2", "Q1", " \t ", unchanged},
        {"Add with text among blanks", "Button2", "Q1", "  Hi \t", "Root\n\tQ1\n\t\tA1\n\t\tHi \t\n"},
        {"Modify with spaces", "Button4", "A1", "    ", unchanged},
        {"Modify with tabs", "Button4", "A1", "\t\t", unchanged},
        {"Modify with text among blanks", "Button4", "A1", " Hello ", "Root\n\tQ1\n\t\tHello \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("Root\r\n\tQ1\r\n\t\tA1\r\n");
        select(c.selected);
        // insert() as a paste would: a tab key moves the focus instead of typing a tab.
        pressAndAnswer(c.button, [&](QLineEdit& field) { field.insert(c.typed); });
        EXPECT_EQ(treeText(), c.after);
    }
}

// Whatever ends the program, a text still open in the display's own editor is kept.
TEST_F(EditorPathsTest, OpenInPlaceEditIsKeptWhenTheProgramEnds) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> end;
    };
    const Case cases[] = {
        {"the window closes", [](TForm1& form) { EXPECT_TRUE(form.close()); }},
        {"a signal", [](TForm1& form) { EXPECT_EQ(form.endSession(), 0); }},
        {"the session asks to save", [](TForm1& form) { form.saveForSession(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1& form = open("Root\r\n\tQ1\r\n\t\tA1\r\n");
        form.show();
        const QModelIndex answer = row("A1");
        tree()->setCurrentIndex(answer);
        tree()->edit(answer);
        auto* const editor = qobject_cast<QLineEdit*>(tree()->indexWidget(answer));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "Typed in place");
        c.end(form);
        EXPECT_EQ(readDialogs(), "Root\r\n\tQ1\r\n\t\tTyped in place\r\n");
        EXPECT_TRUE(errors.empty());
    }
}

// A save that fails at the close loses nothing: the window stays open and the next save writes
// everything, the close's changes included.
TEST_F(EditorPathsTest, NothingIsLostWhenTheCloseCannotSave) {
    TForm1& form = open("Root\r\n\tQ1\r\n");
    select("Q1");
    pressAndAnswer("Button2", [](QLineEdit& field) { QTest::keyClicks(&field, "A1"); });
    fs::remove(dialogPath());
    fs::create_directory(dialogPath());  // the rename over it fails
    EXPECT_FALSE(form.close());
    ASSERT_EQ(errors.size(), 1u);
    fs::remove(dialogPath());
    EXPECT_TRUE(form.server().store().hasUnsavedChanges());
    EXPECT_TRUE(form.close());
    EXPECT_EQ(readDialogs(), "Root\r\n\tQ1\r\n\t\tA1\r\n");
}

// Ann joins and says a sentence the tree lacks: her thread then sits in its answer wait.
bool sayWhatTheTreeLacks(RawClient& client, TForm1& form) {
    client.sendLine("Ann");
    if (!client.readLine() || !client.readLine()) {
        return false;
    }
    client.sendLine("say:Something new");
    return waitUntil([&] { return form.server().pendingQuestion() == "Something new"; });
}

// The way out on a signal stops a listening server at once, even with a client in a long answer
// wait, and saves what was learned.
TEST_F(EditorPathsTest, EndingWhileListeningCutsTheAnswerWaitShort) {
    TForm1& form = open("Root\r\n");
    form.server().setAnswerWait(1000);
    form.server().start(0);
    RawClient client(form.server().port());
    ASSERT_TRUE(sayWhatTheTreeLacks(client, form));
    EXPECT_EQ(form.endSession(), 0);
    EXPECT_FALSE(form.server().isListening());
    EXPECT_EQ(readDialogs(), "Root\r\n\tSomething new\r\n");
}

// The session manager's request to save writes what was learned and leaves the server serving:
// the session's end may still be cancelled.
TEST_F(EditorPathsTest, SavingForTheSessionKeepsServing) {
    TForm1& form = open("Root\r\n");
    form.server().setAnswerWait(1);
    form.server().start(0);
    RawClient client(form.server().port());
    ASSERT_TRUE(sayWhatTheTreeLacks(client, form));
    form.saveForSession();
    EXPECT_EQ(readDialogs(), "Root\r\n\tSomething new\r\n");
    EXPECT_TRUE(form.server().isListening());
    EXPECT_TRUE(client.readLine().has_value());  // the answer after the wait
    auto* const log = form.findChild<LogView*>("Memo2");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log->toPlainText().contains(": The dialog tree is saved (session end)"); }));
    EXPECT_TRUE(errors.empty());
}

// A signal while the operator's Stop waits for a connection thread lets that Stop finish (cutting
// the answer wait it waits for short), then saves; the window sees its Stop succeed.
TEST_F(EditorPathsTest, ASignalWhileStopWaitsLetsItFinishThenSaves) {
    TForm1& form = open("Root\r\n");
    form.findChild<QSpinBox*>("SpinEdit2")->setValue(1000);
    form.findChild<QSpinBox*>("SpinEdit1")->setValue(freePort());
    auto* const button = form.findChild<QPushButton*>("Button1");
    button->click();
    ASSERT_TRUE(form.server().isListening());
    RawClient client(form.server().port());
    ASSERT_TRUE(sayWhatTheTreeLacks(client, form));

    int code = -1;
    QTimer::singleShot(0, [&] {
        // Stop has hung Ann up and waits for her thread, which sits in its answer wait.
        EXPECT_TRUE(client.waitForClose());
        code = form.endSession();
    });
    const auto start = std::chrono::steady_clock::now();
    button->click();
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(button->text(), "Start");
    EXPECT_FALSE(form.server().isListening());
    EXPECT_EQ(readDialogs(), "Root\r\n\tSomething new\r\n");
}

}  // namespace
