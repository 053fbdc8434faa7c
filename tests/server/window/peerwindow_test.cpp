// The window facing peers that misbehave: the kick never waits on a client, and what peers send
// is shown with its control characters made visible.

#include <gtest/gtest.h>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMain.h"
#include "dialogtreeview.h"
#include "logview.h"
#include "rawclient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a window on its own dialog file, whose server is started on port 0 so the system
// picks the port that join() later reads from port(); errors are collected in errors instead of
// being shown.
class PeerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id, so parallel test processes do not share it; TearDown
        // removes it after each test.
        m_dir = fs::temp_directory_path() / ("peerwindow-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // "Big" is answered with the longest text a say line carries.
        std::ofstream(m_dir / "Dialogs.dlg", std::ios::binary)
            << "Root\r\n\tBig\r\n\t\t" + std::string(16379, 'x') + "\r\n\t--Greetings--\r\n\t\tGood day\r\n";
        ServerWindowOptions options;
        options.dialogPath = (m_dir / "Dialogs.dlg").string();
        options.reportError = [this](const QString& message) { errors.push_back(message); };
        options.lookupAddress = [] { return std::string("192.168.1.5"); };
        form = std::make_unique<TForm1>(std::move(options));
        form->server().start(0);
    }
    void TearDown() override {
        form.reset();
        fs::remove_all(m_dir);
    }

    // The two expected lines are the welcome and the answer stored under "--Greetings--", so a
    // client returned here has passed the handshake; receiveBuffer is handed on to RawClient.
    std::unique_ptr<RawClient> join(const std::string& name, int receiveBuffer = 0) {
        auto client = std::make_unique<RawClient>(form->server().port(), 5000, receiveBuffer);
        client->sendLine(name);
        EXPECT_EQ(client->readLine(), "Welcome to Parleyvane (Version 0.1");
        EXPECT_EQ(client->readLine(), "say:Good day");
        return client;
    }
    template <typename T>
    T* control(const char* name) {
        return form->findChild<T*>(name);
    }

    std::unique_ptr<TForm1> form;
    std::vector<QString> errors;

private:
    fs::path m_dir;
};

TEST_F(PeerWindowTest, KickOnAClientThatDoesNotReadReturnsAtOnce) {
    // A 4096 byte receive buffer fills after a few of the long "Big" answers, so the server's
    // writes to Mal soon block.
    const auto mal = join("Mal", 4096);
    for (int i = 0; i < 400; ++i) {
        mal->sendLine("say:Big");
    }
    // Mal's own thread is now blocked writing answers Mal does not read: its history stops growing.
    std::size_t lines = 0;
    // Each check pauses 300 ms and compares the history size with the one before; a size above one
    // that stays the same across a pause counts as blocked, and the wait gives up after ten
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::size_t before = lines;
            QTest::qWait(300);
            lines = form->server().history(0).size();
            return lines > 1 && lines == before;
        },
        10000));

    // Row 0 is chosen only after Button6 is clicked, as in the other test.
    control<QPushButton>("Button6")->click();
    control<QListWidget>("ListBox1")->setCurrentRow(0);
    const auto start = std::chrono::steady_clock::now();
    control<QPushButton>("Button5")->click();
    // The kick must come back well under a second even though Mal's thread is stuck in a write.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(errors.empty());
    // The kick line could not be taken, so Mal's connection was ended instead.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->server().nicknames().at(0).empty(); }, 5000));
}

TEST_F(PeerWindowTest, ControlCharactersFromPeersAreShownAsEscapes) {
    // A wait of 1 keeps the echoed answer quick.
    control<QSpinBox>("SpinEdit2")->setValue(1);
    // The nickname carries a carriage return followed by text shaped like a log line, to check
    // that it cannot appear as a separate entry in the log.
    const auto mal = join("Mal\r12:00:00: Bob disconnected!\xe2\x80\xa8");
    mal->sendLine("say:Hi\x1b[2J there");
    EXPECT_EQ(mal->readLine(), "say:Hi\x1b[2J there");  // sent back unchanged after the wait

    const QString name = "Mal\\r12:00:00: Bob disconnected!\\u2028";
    control<QPushButton>("Button6")->click();
    EXPECT_EQ(control<QListWidget>("ListBox1")->item(0)->text(), name);
    control<QListWidget>("ListBox1")->setCurrentRow(0);
    // Memo1 holds the selected client's history: the connect line and the one answer.
    const QStringList history = control<QPlainTextEdit>("Memo1")->toPlainText().split('\n');
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[0].endsWith(": " + name + " connected"));
    EXPECT_EQ(history[1], "Parleyvane(Random repsonse): Hi\\x1b[2J there");

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return control<LogView>("Memo2")->toPlainText().contains(name + " connected!"); }, 5000));
    // No log line may end with the forged text, which would mean the carriage return had split the
    // line.
    for (const QString& line : control<LogView>("Memo2")->toPlainText().split('\n')) {
        EXPECT_FALSE(line.endsWith(": Bob disconnected!")) << line.toStdString();
    }
    // The tree shows the escape, while an in-place editor gets the stored text itself.
    const QAbstractItemModel* const tree = control<DialogTreeView>("TreeView1")->model();
    QModelIndexList found;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The tree is filled after the fact, so the search by escaped display text is retried
            // until it finds the row.
            found = tree->match(tree->index(0, 0), Qt::DisplayRole, "Hi\\x1b[2J there", 1,
                                Qt::MatchRecursive | Qt::MatchExactly);
            return !found.isEmpty();
        },
        5000));
    ASSERT_FALSE(found.isEmpty());
    // The edit role gives the stored bytes unescaped, and the server keeps the nickname exactly as
    // it was sent.
    EXPECT_EQ(tree->data(found.front(), Qt::EditRole).toString(), "Hi\x1b[2J there");
    EXPECT_EQ(form->server().nicknames().at(0), "Mal\r12:00:00: Bob disconnected!\xe2\x80\xa8");
}

}  // namespace
