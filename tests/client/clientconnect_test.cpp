/*
 * Drives the connect button against three targets: a listener that never answers, a fake server,
 * and a host name that cannot resolve. Each test checks what the attempt leaves behind: the button
 * caption, the poll timer, the transcript and the messages passed to the error reporter. The
 * reporter installed in SetUp collects messages in reports instead of showing a box, so tests
 * compare them exactly.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PMain.h"
#include "connectwait.h"
#include "fakeserver.h"
#include "silentlistener.h"
#include "transcriptprobe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ClientConnect : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        // The reporter is installed before any click, so no error reaches a real dialog.
        form->setErrorReporter([this](const QString& text) { reports.push_back(text); });
    }

    std::unique_ptr<TForm1> form;
    std::vector<QString> reports;
};

// The press returns with the attempt under way; the window goes on handling events while the host
// stays silent, and the attempt ends as timed out through the error box, changing nothing else.
TEST_F(ClientConnect, SilentHostTimesOutWhileTheWindowResponds) {
    const SilentListener silent;
    // The test is skipped rather than failed when the system answered the connect, because then no
    // timeout can be observed.
    if (!silent.silent()) {
        GTEST_SKIP() << "every connect was answered";
    }
    form->SpinEdit1->setValue(silent.port());
    // A short limit keeps the test quick. The 10 ms ticker counts timer events to prove that the
    // event loop kept running during the attempt.
    form->setConnectTimeLimit(400ms);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    form->Button1->click();
    // The click has already returned while the attempt is pending; the caption stays Connect until
    // a connection succeeds.
    EXPECT_TRUE(form->isConnecting());
    EXPECT_EQ(form->Button1->text(), "Connect");
    ASSERT_TRUE(waitForConnectEnd(*form));

    // At least three ticks during the wait show that the window was not blocked.
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(reports, std::vector<QString>{"Socket Error # 10060\r\nConnection timed out."});
    EXPECT_EQ(form->Button1->text(), "Connect");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(transcriptprobe::lines(form->Memo1).isEmpty());
}

TEST_F(ClientConnect, ClosingTheWindowEndsTheAttempt) {
    const SilentListener silent;
    if (!silent.silent()) {
        GTEST_SKIP() << "every connect was answered";
    }
    form->SpinEdit1->setValue(silent.port());
    form->Button1->click();
    ASSERT_TRUE(form->isConnecting());

    const auto closing = Clock::now();
    // Destroying the window in the middle of an attempt must return within a second, and it must
    // report nothing once pending events have run.
    form.reset();
    EXPECT_LT(Clock::now() - closing, 1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
}

// A second press while the first attempt hangs calls it off and connects with the corrected
// fields; the first attempt leaves no trace.
TEST_F(ClientConnect, PressingAgainRetriesWithTheCorrectedFields) {
    const SilentListener silent;
    if (!silent.silent()) {
        GTEST_SKIP() << "every connect was answered";
    }
    FakeServer server;
    form->SpinEdit1->setValue(silent.port());
    form->Button1->click();
    ASSERT_TRUE(form->isConnecting());

    // The second click, with the port changed, replaces the hanging attempt; only the fake server
    // should see a connection.
    form->SpinEdit1->setValue(server.port());
    form->Button1->click();
    ASSERT_TRUE(waitForConnectEnd(*form));
    ASSERT_TRUE(server.accept());
    // The first line the server reads is the default text of the nickname field.
    EXPECT_EQ(server.readLine(), std::optional<std::string>("Vane"));
    EXPECT_EQ(form->Button1->text(), "Disconnect");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(reports.empty());
    const QStringList lines = transcriptprobe::lines(form->Memo1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(transcriptprobe::withoutTime(lines[0]), ": Connected");
}

TEST_F(ClientConnect, UnknownHostIsReportedAfterTheLookup) {
    // Names under .invalid never resolve, so the failure comes from the lookup and not from a
    // connect.
    form->Edit1->setText("no-such-host.invalid");
    form->Button1->click();
    ASSERT_TRUE(waitForConnectEnd(*form));
    EXPECT_EQ(reports, std::vector<QString>{"Socket Error # 11001\r\nHost not found."});
    EXPECT_EQ(form->Button1->text(), "Connect");
}

}  // namespace
