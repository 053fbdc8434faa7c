#pragma once

// The server window on a dialog file of its own, with its errors recorded and its boxes answered
// from a script, shared by the tests of the window and of its pages.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PMain.h"
#include "dialogtreeview.h"
#include "logview.h"
#include "operatorprompter.h"
#include "rawclient.h"
#include "treedisplay.h"
#include "treestore.h"

inline constexpr int WaitMs = 5000;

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
        if (!script.empty()) {
            const QString next = script.front();
            script.pop_front();
            return next;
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
    // What the next boxes give, one each, before `typed`.
    std::deque<QString> script;
    bool yes = true;
    std::function<void()> whileOpen;
    std::vector<Input> inputs;
    std::vector<QString> confirms;
};

inline void forEachItem(DialogTreeView* view, const std::function<void(const QModelIndex&, int)>& visit) {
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
        m_dir = std::filesystem::temp_directory_path() /
                ("serverwindow-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        prompter = std::make_shared<RecordingPrompter>();
    }
    void TearDown() override {
        m_form.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::string dialogPath() const { return (m_dir / "Dialogs.dlg").string(); }
    // A tree file to start afresh from: the journal and sidecar a window before left go with it.
    void writeDialogs(const std::string& bytes) const {
        std::filesystem::remove(dialogPath() + ".journal");
        std::filesystem::remove(dialogPath() + ".state");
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
    DialogTreeView* tree() { return control<DialogTreeView>("TreeView1"); }
    QString caption() { return control<QPushButton>("Button1")->text(); }
    QString panel(int index) { return control<QLabel>(index == 0 ? "StatusPanel0" : "StatusPanel1")->text(); }
    QString log() { return control<LogView>("Memo2")->toPlainText(); }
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
    std::filesystem::path m_dir;
    std::unique_ptr<TForm1> m_form;
};
