#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PMain.h"
#include "dialogprompter.h"
#include "rawclient.h"
#include "treedisplay.h"
#include "treestore.h"
#include "windowevents.h"

namespace {

namespace fs = std::filesystem;

constexpr int WaitMs = 5000;

// A listening socket on 0.0.0.0 that holds a port until it goes.
class PortHolder {
public:
    PortHolder() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    std::uint16_t port() const { return m_port; }
    void release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Answers the editor's boxes from a script and records what was asked.
class RecordingPrompter : public OperatorPrompter {
public:
    struct Input {
        QString caption;
        QString prompt;
        QString initial;
    };

    QString inputQuery(const QString& caption, const QString& prompt, const QString& initial) override {
        inputs.push_back({caption, prompt, initial});
        if (whileOpen) {
            whileOpen();
        }
        return typed ? *typed : initial;  // no script: Cancel
    }
    bool confirm(const QString& title, const QString& message) override {
        confirms.push_back(title + "|" + message);
        if (whileOpen) {
            whileOpen();
        }
        return yes;
    }

    std::optional<QString> typed;
    bool yes = true;
    std::function<void()> whileOpen;
    std::vector<Input> inputs;
    std::vector<QString> confirms;
};

void loseFocus(QWidget* widget) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
}

void forEachItem(QTreeView* view, const std::function<void(const QModelIndex&, int)>& visit) {
    const QAbstractItemModel* const model = view->model();
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& item, int depth) {
        visit(item, depth);
        for (int child = 0; child < model->rowCount(item); ++child) {
            walk(model->index(child, 0, item), depth + 1);
        }
    };
    for (int top = 0; top < model->rowCount(); ++top) {
        walk(model->index(top, 0), 0);
    }
}

class ServerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir =
            fs::temp_directory_path() / ("serverwindow-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        prompter = std::make_shared<RecordingPrompter>();
    }
    void TearDown() override {
        m_form.reset();
        fs::remove_all(m_dir);
    }

    std::string dialogPath() const { return (m_dir / "Dialogs.dlg").string(); }
    void writeDialogs(const std::string& bytes) const {
        std::ofstream(dialogPath(), std::ios::binary) << bytes;
    }
    std::string readDialogs() const {
        std::ifstream in(dialogPath(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    TForm1& open(
        std::function<std::string()> lookup = [] { return std::string("192.168.1.5"); },
        std::string path = {}) {
        ServerWindowOptions options;
        options.dialogPath = path.empty() ? dialogPath() : std::move(path);
        options.reportError = [this](const QString& message) { errors.push_back(message); };
        options.prompter = prompter;
        options.lookupAddress = std::move(lookup);
        // One window at a time has the file: the previous one goes first.
        m_form.reset();
        m_form = std::make_unique<TForm1>(std::move(options));
        return *m_form;
    }
    TForm1& form() { return *m_form; }

    template <typename T>
    T* control(const char* name) {
        T* const found = m_form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTreeView* tree() { return control<QTreeView>("TreeView1"); }
    QString caption() { return control<QPushButton>("Button1")->text(); }
    QString panel(int index) { return control<QLabel>(index == 0 ? "StatusPanel0" : "StatusPanel1")->text(); }
    QString log() { return control<QPlainTextEdit>("Memo2")->toPlainText(); }
    QStringList logLines() { return log().split('\n', Qt::SkipEmptyParts); }
    void click(const char* button) { control<QPushButton>(button)->click(); }

    static bool waitFor(const std::function<bool()>& condition, int ms = WaitMs) {
        return QTest::qWaitFor(condition, ms);
    }
    // True when some log line is the time text followed by exactly this text.
    bool logHasLine(const QString& text) {
        for (const QString& line : logLines()) {
            if (line.endsWith(text) && !line.startsWith(text) && line.size() > text.size()) {
                return true;
            }
        }
        return false;
    }

    // Starts listening through the window on a port that was free a moment ago.
    std::uint16_t startServer() {
        std::uint16_t port = 0;
        {
            const PortHolder probe;
            port = probe.port();
        }
        control<QSpinBox>("SpinEdit1")->setValue(port);
        click("Button1");
        EXPECT_EQ(caption(), "Stop");
        EXPECT_TRUE(form().server().isListening());
        return port;
    }
    // Connects a client that introduces itself and reads the welcome and greeting lines.
    std::unique_ptr<RawClient> join(const std::string& name) {
        auto client = std::make_unique<RawClient>(form().server().port());
        EXPECT_TRUE(client->connected());
        client->sendLine(name);
        EXPECT_EQ(client->readLine(), "Welcome to Parleyvane (Version 0.1");
        EXPECT_TRUE(client->readLine().has_value());
        return client;
    }

    // The tree as "<tabs><text>#<id>" lines, and the display in the same form: equal when every
    // node is shown exactly once, in its place.
    std::string treeDump() {
        return form().server().withTree([](const DialogTree& t) {
            std::string dump;
            for (std::size_t i = 0; i < t.count(); ++i) {
                dump += std::string(t.level(i), '\t') + std::string(t.text(i)) + "#" +
                        std::to_string(t.id(i)) + "\n";
            }
            return dump;
        });
    }
    std::string displayDump() {
        std::string dump;
        forEachItem(tree(), [&](const QModelIndex& item, int depth) {
            dump += std::string(static_cast<std::size_t>(depth), '\t') +
                    item.data().toString().toStdString() + "#" + std::to_string(TreeDisplay::nodeId(item)) +
                    "\n";
        });
        return dump;
    }
    // The tree's texts alone, one "<tabs><text>" line per node.
    std::string treeText() {
        return form().server().withTree([](const DialogTree& t) {
            std::string text;
            for (std::size_t i = 0; i < t.count(); ++i) {
                text += std::string(t.level(i), '\t') + std::string(t.text(i)) + "\n";
            }
            return text;
        });
    }

    QModelIndex itemWithText(const QString& text) {
        QModelIndex found;
        forEachItem(tree(), [&](const QModelIndex& item, int) {
            if (!found.isValid() && item.data().toString() == text) {
                found = item;
            }
        });
        return found;
    }
    void select(const QString& text) {
        tree()->clearSelection();
        if (text.isEmpty()) {
            tree()->setCurrentIndex(QModelIndex());
            return;
        }
        const QModelIndex item = itemWithText(text);
        ASSERT_TRUE(item.isValid()) << text.toStdString();
        tree()->setCurrentIndex(item);
        ASSERT_TRUE(tree()->selectionModel()->isSelected(item));
    }
    // Node 0 and every descendant of it that has children are expanded.
    bool firstExpanded() {
        const QAbstractItemModel* const model = tree()->model();
        const QModelIndex first = model->index(0, 0);
        if (!first.isValid()) {
            return false;
        }
        bool all = true;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& item) {
            if (model->rowCount(item) > 0 && !tree()->isExpanded(item)) {
                all = false;
            }
            for (int child = 0; child < model->rowCount(item); ++child) {
                walk(model->index(child, 0, item));
            }
        };
        walk(first);
        return all;
    }

    std::vector<QString> errors;
    std::shared_ptr<RecordingPrompter> prompter;

private:
    fs::path m_dir;
    std::unique_ptr<TForm1> m_form;
};

TEST_F(ServerWindowTest, WindowHasTheDescribedControlsAndLayout) {
    TForm1& window = open();
    EXPECT_EQ(window.windowTitle(), "Parleyvane Implementation");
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
        if (c.text != nullptr) {
            EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), c.text);
        }
    }

    struct Label {
        const char* text;
        QPoint position;
    };
    const Label labels[] = {{"Port:", {16, 16}},
                            {"Wait to get answer from client:", {136, 16}},
                            {"senconds", {352, 16}},
                            {"History:", {144, 0}}};
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        bool found = false;
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text() == l.text) {
                found = true;
                EXPECT_EQ(label->pos(), l.position);
            }
        }
        EXPECT_TRUE(found);
    }

    auto* pages = control<QTabWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), "Dialog snippets");
    EXPECT_EQ(pages->tabText(1), "Talks");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(tree()->indentation(), 19);
    EXPECT_NE(tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(control<QPlainTextEdit>("Memo1")->isReadOnly());
    EXPECT_TRUE(control<QPlainTextEdit>("Memo2")->isReadOnly());
    EXPECT_EQ(control<QPlainTextEdit>("Memo2")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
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
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, c.typed);
        loseFocus(spin);
        EXPECT_EQ(spin->value(), c.expected);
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
        errors.clear();
        fs::remove(dialogPath());
        if (c.file) {
            writeDialogs(*c.file);
        }
        open([&]() -> std::string {
            if (c.lookupFails) {
                throw std::runtime_error("Host not resolvable");
            }
            return "192.168.1.5";
        });
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(treeText(), c.tree);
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
    PortHolder holder;
    control<QSpinBox>("SpinEdit1")->setValue(holder.port());
    click("Button1");
    EXPECT_EQ(errors, std::vector<QString>{"Could not bind socket. Address and port are already in use."});
    EXPECT_EQ(caption(), "Start");
    EXPECT_FALSE(form().server().isListening());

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
    ASSERT_TRUE(waitFor([&] { return panel(1) == "Clients: 2"; }));

    click("Button1");
    EXPECT_EQ(caption(), "Start");
    EXPECT_TRUE(errors.empty());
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
    ASSERT_TRUE(waitFor([&] { return form().server().pendingQuestion() == "Unknown words"; }));

    click("Button1");
    EXPECT_EQ(errors, std::vector<QString>{"Terminate Thread Timeout"});
    EXPECT_EQ(caption(), "Stop");
    EXPECT_TRUE(control<QPushButton>("Button1")->isEnabled());
    EXPECT_FALSE(form().close());
    EXPECT_TRUE(waitFor([&] { return logHasLine(": Please stop the server first!"); }));

    errors.clear();
    click("Button1");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(caption(), "Start");
    EXPECT_TRUE(form().close());
}

TEST_F(ServerWindowTest, CloseIsRefusedWhileListeningAndSavesWhenStopped) {
    open();
    startServer();
    EXPECT_FALSE(form().close());
    EXPECT_TRUE(waitFor([&] { return logHasLine(": Please stop the server first!"); }));
    EXPECT_FALSE(fs::exists(dialogPath()));
    EXPECT_TRUE(errors.empty());

    click("Button1");
    EXPECT_TRUE(form().close());
    EXPECT_EQ(readDialogs(), "Root\r\n");
}

TEST_F(ServerWindowTest, CloseWritesTheTreeAsEditedAndLearned) {
    writeDialogs("Root\n\tHello\n\t\tHi\n");
    open();
    select("Hello");
    prompter->typed = "Hey";
    click("Button2");
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    std::string reply;
    {
        const auto ann = join("Ann");
        ann->sendLine("say:Hello");
        reply = ann->readLine().value_or("");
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
    fs::create_directory(dialogPath());  // the rename over it fails
    EXPECT_FALSE(form().close());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Cannot create file \"" + QString::fromStdString(dialogPath()) + "\". Is a directory");
    // The operator can go on, and the next close tries again.
    EXPECT_FALSE(form().close());
    EXPECT_EQ(errors.size(), 2u);
}

// A dialog file that another server has ends the window's creation; one whose lock file cannot be
// made is reported, and the window goes on.
TEST_F(ServerWindowTest, TheDialogFileMustBeFreeAndLockable) {
    {
        DialogTree tree;
        ServerLock lock;
        TreeStore other(tree, lock, [](const std::string&) {});
        other.open(dialogPath());
        EXPECT_THROW(open(), TreeFileInUse);
        EXPECT_TRUE(errors.empty());
    }
    open();
    EXPECT_TRUE(errors.empty());

    const std::string unwritable = dialogPath() + "/missing/Dialogs.dlg";
    open([] { return std::string("192.168.1.5"); }, unwritable);
    EXPECT_EQ(errors, std::vector<QString>{"Cannot create file \"" + QString::fromStdString(unwritable) +
                                           ".lock\". No such file or directory"});
    EXPECT_EQ(caption(), "Start");
}

// Root / Q1 (A1, A2) / Q2 (B1)
const std::string EditorFile = "Root\r\n\tQ1\r\n\t\tA1\r\n\t\tA2\r\n\tQ2\r\n\t\tB1\r\n";

TEST_F(ServerWindowTest, EditorCommandsFollowTheirRules) {
    enum class Command { Add, Delete, Modify };
    struct Case {
        const char* name;
        Command command;
        const char* selected;          // "" for no selection
        std::optional<QString> typed;  // nullopt: Cancel
        bool yes;
        std::vector<QString> asked;  // the captions of the input boxes shown
        bool confirmShown;
        const char* logText;  // nullptr: no log line
        std::string tree;
        bool expands;
    };
    const std::string unchanged = "Root\n\tQ1\n\t\tA1\n\t\tA2\n\tQ2\n\t\tB1\n";
    const Case cases[] = {
        {"add question under root",
         Command::Add,
         "Root",
         "Q3",
         true,
         {"New sentence"},
         false,
         nullptr,
         unchanged + "\tQ3\n",
         true},
        {"add answer under question",
         Command::Add,
         "Q1",
         "A3",
         true,
         {"New sentence"},
         false,
         nullptr,
         "Root\n\tQ1\n\t\tA1\n\t\tA2\n\t\tA3\n\tQ2\n\t\tB1\n",
         true},
        {"add stores a storable text",
         Command::Add,
         "Q2",
         "  \tB2\rend",
         true,
         {"New sentence"},
         false,
         nullptr,
         unchanged + "\t\tB2 end\n",
         true},
        {"add under answer",
         Command::Add,
         "A1",
         "X",
         true,
         {},
         false,
         ": Can not add a response to a response!",
         unchanged,
         true},
        {"add without selection",
         Command::Add,
         "",
         "X",
         true,
         {},
         false,
         ": Please select a parent node first!",
         unchanged,
         true},
        {"add cancelled",
         Command::Add,
         "Q1",
         std::nullopt,
         true,
         {"New sentence"},
         false,
         nullptr,
         unchanged,
         false},
        {"add empty", Command::Add, "Q1", "", true, {"New sentence"}, false, nullptr, unchanged, false},
        {"delete first question",
         Command::Delete,
         "Q1",
         std::nullopt,
         true,
         {},
         false,
         nullptr,
         unchanged,
         true},
        {"delete first answer",
         Command::Delete,
         "A1",
         std::nullopt,
         true,
         {},
         false,
         nullptr,
         unchanged,
         true},
        {"delete root", Command::Delete, "Root", std::nullopt, true, {}, false, nullptr, unchanged, true},
        {"delete without selection",
         Command::Delete,
         "",
         std::nullopt,
         true,
         {},
         false,
         nullptr,
         unchanged,
         true},
        {"delete second answer yes",
         Command::Delete,
         "A2",
         std::nullopt,
         true,
         {},
         true,
         nullptr,
         "Root\n\tQ1\n\t\tA1\n\tQ2\n\t\tB1\n",
         true},
        {"delete second answer no",
         Command::Delete,
         "A2",
         std::nullopt,
         false,
         {},
         true,
         nullptr,
         unchanged,
         true},
        {"delete question with answers",
         Command::Delete,
         "Q2",
         std::nullopt,
         true,
         {},
         true,
         nullptr,
         "Root\n\tQ1\n\t\tA1\n\t\tA2\n",
         true},
        {"modify answer",
         Command::Modify,
         "A1",
         "A1 new",
         true,
         {"Modify"},
         false,
         nullptr,
         "Root\n\tQ1\n\t\tA1 new\n\t\tA2\n\tQ2\n\t\tB1\n",
         true},
        {"modify question to another's text",
         Command::Modify,
         "Q2",
         "Q1",
         true,
         {"Modify"},
         false,
         nullptr,
         "Root\n\tQ1\n\t\tA1\n\t\tA2\n\tQ1\n\t\tB1\n",
         true},
        {"modify cancelled",
         Command::Modify,
         "A1",
         std::nullopt,
         true,
         {"Modify"},
         false,
         nullptr,
         unchanged,
         true},
        {"modify empty", Command::Modify, "A1", "", true, {"Modify"}, false, nullptr, unchanged, false},
        {"modify root", Command::Modify, "Root", "X", true, {}, false, nullptr, unchanged, true},
        {"modify without selection", Command::Modify, "", "X", true, {}, false, nullptr, unchanged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDialogs(EditorFile);
        open();
        tree()->collapseAll();
        select(c.selected);
        prompter->typed = c.typed;
        prompter->yes = c.yes;
        prompter->inputs.clear();
        prompter->confirms.clear();
        const int linesBefore = static_cast<int>(logLines().size());

        click(c.command == Command::Add ? "Button2" : c.command == Command::Delete ? "Button3" : "Button4");
        std::vector<QString> asked;
        for (const auto& input : prompter->inputs) {
            asked.push_back(input.caption);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(prompter->confirms.size(), c.confirmShown ? 1u : 0u);
        EXPECT_EQ(treeText(), c.tree);
        EXPECT_EQ(displayDump(), treeDump());
        EXPECT_EQ(firstExpanded(), c.expands);
        if (c.logText != nullptr) {
            EXPECT_TRUE(waitFor([&] { return logHasLine(c.logText); }));
        } else {
            QTest::qWait(20);
            EXPECT_EQ(static_cast<int>(logLines().size()), linesBefore);
        }
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(ServerWindowTest, EditorBoxesCarryTheirTexts) {
    writeDialogs(EditorFile);
    open();
    select("Q1");
    click("Button2");
    select("A2");
    click("Button4");
    prompter->yes = false;
    click("Button3");
    ASSERT_EQ(prompter->inputs.size(), 2u);
    EXPECT_EQ(prompter->inputs[0].caption, "New sentence");
    EXPECT_EQ(prompter->inputs[0].prompt, "Please enter a new sentence");
    EXPECT_EQ(prompter->inputs[0].initial, "");
    EXPECT_EQ(prompter->inputs[1].caption, "Modify");
    EXPECT_EQ(prompter->inputs[1].prompt, "Please enter the modified sentence");
    EXPECT_EQ(prompter->inputs[1].initial, "A2");
    EXPECT_EQ(prompter->confirms,
              std::vector<QString>{"Confirm|Do you really want to delete the selected sentence(s)?"});
}

// While a box is open, connection threads may append nodes and shift every flat index after them;
// the command still acts on the node that was selected when it began.
TEST_F(ServerWindowTest, EditorActsOnTheNodeSelectedBeforeTheBox) {
    struct Case {
        const char* name;
        const char* button;
        const char* selected;
        std::string tree;
    };
    const Case cases[] = {
        {"add", "Button2", "Q2", "Root\n\tQ1\n\t\tA1\n\t\tA2\n\t\tLate\n\tQ2\n\t\tB1\n\t\tTyped\n"},
        {"modify", "Button4", "B1", "Root\n\tQ1\n\t\tA1\n\t\tA2\n\t\tLate\n\tQ2\n\t\tTyped\n"},
        {"delete", "Button3", "A2", "Root\n\tQ1\n\t\tA1\n\t\tLate\n\tQ2\n\t\tB1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDialogs(EditorFile);
        open();
        select(c.selected);
        prompter->typed = "Typed";
        prompter->whileOpen = [&] {
            form().server().withTree([](DialogTree& t) { t.appendChild(1, "Late"); });
        };
        click(c.button);
        prompter->whileOpen = nullptr;
        EXPECT_EQ(treeText(), c.tree);
        EXPECT_EQ(displayDump(), treeDump());
    }
}

// A Modify that gives the opening text back (Cancel, or OK without a change) must keep bytes the
// locale cannot show: the box only ever sees them replaced.
TEST_F(ServerWindowTest, UnchangedModifyKeepsTheStoredBytes) {
    writeDialogs("Root\r\n\tCaf\xe9\r\n");
    open();
    select(TreeDisplay::displayText("Caf\xe9"));
    prompter->typed = std::nullopt;
    click("Button4");
    EXPECT_EQ(treeText(), "Root\n\tCaf\xe9\n");
    prompter->typed = prompter->inputs.at(0).initial;
    click("Button4");
    EXPECT_EQ(treeText(), "Root\n\tCaf\xe9\n");
}

TEST_F(ServerWindowTest, InPlaceEditSetsTheNodeTextAsStored) {
    writeDialogs(EditorFile);
    open();
    struct Case {
        const char* item;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {{"Root", "Top", "Top"}, {"A2", "\t Second\nline", "Second line"}, {"Q2", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const QModelIndex item = itemWithText(c.item);
        ASSERT_TRUE(item.isValid());
        tree()->model()->setData(item, QString(c.typed));  // what the view's editor does on commit
        EXPECT_EQ(item.data().toString(), c.shown);
    }
    EXPECT_EQ(treeText(), "Top\n\tQ1\n\t\tA1\n\t\tSecond line\n\t\n\t\tB1\n");
    EXPECT_EQ(displayDump(), treeDump());
}

TEST_F(ServerWindowTest, LearnedNodesAppearOnceInTheDisplay) {
    writeDialogs("Root\r\n\tHello\r\n\t\tHi\r\n");
    open();
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    const auto ann = join("Ann");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi");
    ann->sendLine("say:Nice to meet you");  // an answer to "Hi" and a new question
    ASSERT_TRUE(waitFor([&] { return itemWithText("Nice to meet you").isValid(); }));
    // An editor command right after learning: nothing shown twice, nothing missing.
    select("Root");
    prompter->typed = "Typed";
    click("Button2");
    EXPECT_EQ(displayDump(), treeDump());
    EXPECT_TRUE(waitFor([&] { return displayDump() == treeDump(); }));
    EXPECT_TRUE(firstExpanded());
    QTest::qWait(50);
    EXPECT_EQ(displayDump(), treeDump());
}

TEST_F(ServerWindowTest, TalksListShowsSlotsAndHistories) {
    open();
    auto* list = control<QListWidget>("ListBox1");
    auto* history = control<QPlainTextEdit>("Memo1");
    click("Button5");  // nothing selectable yet
    EXPECT_TRUE(errors.empty());

    startServer();
    const auto ann = join("Ann");
    const auto bob = join("Bob");
    click("Button6");
    ASSERT_EQ(list->count(), 100);
    EXPECT_EQ(list->item(0)->text(), "Ann");
    EXPECT_EQ(list->item(1)->text(), "Bob");
    for (int row = 2; row < 100; ++row) {
        EXPECT_EQ(list->item(row)->text(), "");
    }

    list->setCurrentRow(1);
    const QString bobHistory = history->toPlainText();
    EXPECT_TRUE(bobHistory.endsWith(": Bob connected")) << bobHistory.toStdString();
    EXPECT_EQ(bobHistory.count('\n'), 0);

    list->setCurrentRow(5);
    EXPECT_EQ(history->toPlainText(), "");
    click("Button5");  // a free slot: nothing written, nothing shown
    EXPECT_TRUE(errors.empty());

    list->setCurrentRow(0);
    click("Button5");
    EXPECT_EQ(ann->readLine(), "say:Kicked by server!");
    EXPECT_TRUE(errors.empty());
    // The kick changes nothing else: the client stays connected in its slot.
    const std::shared_ptr<LineConnection> connection = form().server().connectionOf(0);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(form().server().nicknames().at(0), "Ann");
}

TEST_F(ServerWindowTest, KickReachesTheNewClientOfAReusedSlot) {
    open();
    startServer();
    auto ann = join("Ann");
    ASSERT_TRUE(waitFor([&] { return panel(1) == "Clients: 1"; }));
    click("Button6");
    auto* list = control<QListWidget>("ListBox1");
    ann->close();
    ASSERT_TRUE(waitFor([&] { return form().server().nicknames().at(0).empty(); }));
    const auto carl = join("Carl");

    list->setCurrentRow(0);
    EXPECT_EQ(list->item(0)->text(), "Ann");  // not refreshed
    EXPECT_TRUE(control<QPlainTextEdit>("Memo1")->toPlainText().endsWith(": Carl connected"));
    click("Button5");
    EXPECT_EQ(carl->readLine(), "say:Kicked by server!");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ServerWindowTest, KickOnAClosedConnectionShowsItsError) {
    open();
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    const auto ann = join("Ann");
    click("Button6");
    control<QListWidget>("ListBox1")->setCurrentRow(0);
    // An unknown sentence keeps Ann's thread in its answer wait, so her slot stays taken while
    // her connection is already closed.
    ann->sendLine("say:Unknown words");
    ASSERT_TRUE(waitFor([&] { return form().server().pendingQuestion() == "Unknown words"; }));
    form().server().connectionOf(0)->HangUp();
    click("Button5");
    EXPECT_EQ(errors, std::vector<QString>{"Connection Closed Gracefully."});
}

TEST_F(ServerWindowTest, OperatorAnswerDuringTheWaitIsFound) {
    open();
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    const auto ann = join("Ann");
    ann->sendLine("say:What is new");
    ASSERT_TRUE(waitFor([&] { return itemWithText("What is new").isValid(); }));
    select("What is new");
    prompter->typed = "Plenty";
    click("Button2");
    EXPECT_EQ(ann->readLine(), "say:Plenty");
    const auto historyHasFound = [&] {
        const auto lines = form().server().history(0);
        return !lines.empty() && lines.back() == "Parleyvane(Found response): Plenty";
    };
    EXPECT_TRUE(waitFor(historyHasFound));
}

TEST_F(ServerWindowTest, LogKeepsUpWithManyThreadsInOrder) {
    open();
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
    ASSERT_TRUE(waitFor([&] { return logLines().size() >= Threads * Lines; }));
    std::vector<int> next(Threads, 0);
    for (const QString& line : logLines()) {
        const qsizetype at = line.indexOf(": writer ");
        ASSERT_GT(at, 0) << line.toStdString();
        const QStringList parts = line.mid(at + 9).split(' ');
        const int writer = parts.at(0).toInt();
        EXPECT_EQ(parts.at(2).toInt(), next[writer]);
        next[writer] = parts.at(2).toInt() + 1;
    }
    EXPECT_EQ(next, std::vector<int>(Threads, Lines));
}

// The real boxes, driven by keys once they are open.
TEST(DialogPrompterTest, InputBoxAndConfirmationAnswerAsDescribed) {
    struct Case {
        const char* name;
        QString initial;
        QString typed;  // typed over the opened text
        Qt::Key key;
        QString expected;
    };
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
        QTimer::singleShot(0, [&] {
            QWidget* const box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            auto* field = box->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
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
        QTimer::singleShot(0, [key = key] {
            QWidget* const box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, key);
        });
        EXPECT_EQ(prompter.confirm("Confirm", "Sure?"), expected);
    }
}

// Reports made before the window thread gets round to them arrive as one batch, in order.
TEST(WindowEventsTest, ABurstIsAppliedInOneBatch) {
    QObject context;
    std::vector<WindowEvents::Batch> batches;
    WindowEvents events(&context, [&](WindowEvents::Batch batch) { batches.push_back(std::move(batch)); });
    std::thread reporter([&] {
        for (int i = 0; i < 1000; ++i) {
            events.logLine("line " + std::to_string(i));
        }
        events.clientCount(3);
        events.nodeAdded(7, 0);
        events.clientCount(2);
    });
    reporter.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !batches.empty(); }, WaitMs));
    ASSERT_EQ(batches.size(), 1u);
    const WindowEvents::Batch& batch = batches[0];
    ASSERT_EQ(batch.logLines.size(), 1000u);
    EXPECT_EQ(batch.logLines.front(), "line 0");
    EXPECT_EQ(batch.logLines.back(), "line 999");
    EXPECT_EQ(batch.clientCount, 2);
    ASSERT_EQ(batch.nodes.size(), 1u);
    EXPECT_EQ(batch.nodes[0].id, 7u);

    // A synchronous flush takes the queue; the call still pending then finds nothing to apply.
    events.logLine("late");
    events.flush();
    QTest::qWait(5 * WindowEvents::FrameMs);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].logLines, std::vector<std::string>{"late"});
    events.logLine("after");
    EXPECT_TRUE(QTest::qWaitFor([&] { return batches.size() == 3u; }, WaitMs));
}

}  // namespace
