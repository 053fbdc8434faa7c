/*
 * Runs the client window against the real ChatServer, listening on a port chosen by the system,
 * with a small dialog tree loaded before start. The test connects and waits for the server's
 * greeting. It then sends text matching a tree node, expects that node's child as the answer, and
 * checks the transcript and the server's nickname list.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <algorithm>
#include <chrono>

#include "PMain.h"
#include "chatserver.h"
#include "connectwait.h"
#include "transcriptprobe.h"

namespace {

// The client window against the real server core on an ephemeral port.
class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree is Root with Hello → Hi there and --Greetings-- → Good day; the test expects
        // Good day as the greeting and Hi there as the answer to Hello.
        server.withTree([](DialogTree& tree) {
            const auto root = tree.appendChild(std::nullopt, "Root");
            tree.appendChild(tree.appendChild(root, "Hello"), "Hi there");
            tree.appendChild(tree.appendChild(root, "--Greetings--"), "Good day");
        });
        // Port 0 lets the system choose; the form's port field is then set from server.port().
        server.start(0);
        form.SpinEdit1->setValue(server.port());
        form.setErrorReporter([this](const QString& text) { errors.push_back(text); });
    }
    void TearDown() override {
        // Only a server still listening is stopped, so a failed start adds no second failure here.
        if (server.isListening()) {
            EXPECT_TRUE(server.stop());
        }
    }

    // Runs the event loop, and with it the window's own 100 ms poll, until the transcript's last
    // line, without its time, reads `text`.
    bool pollUntilLastLine(const QString& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round waits up to 50 ms for events, which lets the window's own timer fire,
            // until the five-second deadline passes.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const QStringList lines = transcriptprobe::lines(form.Memo1);
            if (!lines.isEmpty() && transcriptprobe::withoutTime(lines.back()) == text) {
                return true;
            }
        }
        return false;
    }

    // The server window is not under test here: the core's reports are dropped.
    SilentServerEvents events;
    // events is declared before server, so it is built first and outlives it, because members are
    // built in declaration order and destroyed in reverse.
    ChatServer server{events, 7};
    TForm1 form;
    std::vector<QString> errors;
};

TEST_F(ClientEndToEnd, GreetingAndAKnownAnswerReachTheTranscript) {
    form.Edit3->setText("Tester");
    form.Button1->click();
    ASSERT_TRUE(waitForConnectEnd(form));
    ASSERT_EQ(form.Button1->text(), "Disconnect");
    EXPECT_TRUE(pollUntilLastLine(": Parleyvane: Good day"));

    form.Edit2->setText("Hello");
    form.Button2->click();
    EXPECT_TRUE(pollUntilLastLine(": Parleyvane: Hi there"));

    const QStringList lines = transcriptprobe::lines(form.Memo1);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(transcriptprobe::withoutTime(lines[0]), ": Connected");
    EXPECT_EQ(transcriptprobe::withoutTime(lines[2]), " Tester: Hello");
    const auto names = server.nicknames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Tester"), names.end());

    form.Button1->click();
    // The caption is checked right after the click, with no event processing in between.
    EXPECT_EQ(form.Button1->text(), "Connect");
    EXPECT_TRUE(errors.empty());
}

}  // namespace
