/*
 * Runs the client window against FakeServer over a loopback connection and checks the wire lines,
 * the transcript and the error reports. The poll is driven by invoking Timer1Timer directly, so
 * each tick is an explicit step. At the moment of each report, the reporter records the caption,
 * the timer state and the transcript, so tests can tell what the window showed when the error
 * appeared. The cases cover the name line, parsing of say lines, pacing of bursts, sending,
 * disconnect lines, closes, read failures, refused connections and reconnects.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PMain.h"
#include "connectwait.h"
#include "fakeserver.h"
#include "transcriptprobe.h"

namespace {

using transcriptprobe::withoutTime;

// Own lines are expected in Green and bot say lines in Blue.
const QColor Green(0, 128, 0);
const QColor Blue(0, 0, 255);

// What the window looked like when an error was reported.
struct Report {
    QString text;
    QString caption;
    bool polling = false;
    QStringList transcript;
};

// A client window talking to a scripted server over a real loopback connection. The poll is run
// by calling Timer1Timer directly, so every tick is explicit.
class ClientSession : public ::testing::Test {
protected:
    void SetUp() override {
        form.SpinEdit1->setValue(server.port());
        form.setErrorReporter([this](const QString& text) {
            // The snapshot is taken inside the callback, so it records the window's state at the
            // moment of the report rather than after the test moves on.
            reports.push_back({text, form.Button1->text(), form.Timer1->isActive(), lines()});
        });
    }

    // Presses Connect, takes the connection on the server side and returns the name line.
    std::optional<std::string> connect() {
        form.Button1->click();
        // Both steps must succeed; nullopt means either the attempt did not finish or the server
        // never accepted.
        if (!waitForConnectEnd(form) || !server.accept()) {
            return std::nullopt;
        }
        return server.readLine();
    }

    // The slot is looked up by name, and DirectConnection runs it at once on this thread, so the
    // real 100 ms timer plays no part in the tick.
    void tick() { QMetaObject::invokeMethod(&form, "Timer1Timer", Qt::DirectConnection); }

    // Ticks until done() holds, for at most two seconds.
    bool tickUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // done() is checked before the first tick, so a condition that already holds costs no
        // tick.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            tick();
        }
        return true;
    }

    bool tickUntilLines(int count) {
        // The test is for at least count lines, so extra lines do not make it fail.
        return tickUntil([&] { return lines().size() >= count; });
    }

    // Transcript lines with their time text taken off.
    QStringList lines() const {
        QStringList result;
        for (const QString& line : transcriptprobe::lines(form.Memo1)) {
            result.push_back(withoutTime(line));
        }
        return result;
    }

    bool connected() const {
        // The socket, the caption and the poll timer must all agree; disconnected() below needs
        // all three reversed.
        return form.Client.IsConnected() && form.Button1->text() == "Disconnect" && form.Timer1->isActive();
    }
    bool disconnected() const {
        return !form.Client.IsConnected() && form.Button1->text() == "Connect" && !form.Timer1->isActive();
    }

    FakeServer server;
    TForm1 form;
    std::vector<Report> reports;
};

TEST_F(ClientSession, NameLineIsTheFirstLineTheServerReads) {
    // The names include an empty one, one padded with blanks and one that looks like a say line;
    // each must reach the server exactly as typed.
    const char* nicknames[] = {"Vane", "", " two  words ", "say:looks like chat"};
    for (const char* nickname : nicknames) {
        SCOPED_TRACE(nickname);
        // The transcript is cleared every round, so each round starts from an empty transcript.
        form.Memo1->clear();
        form.Edit3->setText(nickname);
        EXPECT_EQ(connect(), std::optional<std::string>(nickname));
        EXPECT_TRUE(connected());
        EXPECT_EQ(lines(), QStringList({": Connected"}));

        // Each round disconnects before the next one reuses the same server.
        form.Button1->click();
        EXPECT_TRUE(server.waitForClose());
        EXPECT_TRUE(disconnected());
        EXPECT_EQ(lines(), QStringList({": Connected", ": Disconnected"}));
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientSession, StatusLinesUseTheWindowFontInTheAutomaticColour) {
    ASSERT_TRUE(connect());
    server.send("say:blue line\r\n");
    ASSERT_TRUE(tickUntilLines(2));
    form.Button1->click();

    ASSERT_EQ(lines(), QStringList({": Connected", ": Parleyvane: blue line", ": Disconnected"}));
    for (int line : {0, 2}) {
        SCOPED_TRACE(line);
        for (const auto& look : transcriptprobe::looks(form.Memo1, line)) {
            // Status lines carry no colour and no font families of their own, so they follow the
            // palette and the document's default font.
            EXPECT_TRUE(look.automaticColor);
            EXPECT_TRUE(look.families.isEmpty());
        }
    }
    EXPECT_EQ(form.Memo1->document()->defaultFont().family(), "MS Sans Serif");
    EXPECT_EQ(form.Memo1->document()->defaultFont().pointSize(), 8);
}

TEST_F(ClientSession, SayLinesShowInBlueAndEveryOtherLineIsDropped) {
    ASSERT_TRUE(connect());
    // Only lines that begin exactly with lower-case say: are shown. Other capitals, a leading
    // blank, empty lines and any other text are dropped. A bare say: shows an empty message, and
    // markup stays literal text. Neither a disconnect after say: and a blank nor Disconnect in
    // capitals ends the session, as connected() still holds afterwards.
    const std::string script =
        "Welcome to Parleyvane (Version 0.1\r\n"
        "say:Hello there\r\n"
        "Say:capital letter\r\n"
        " say:leading blank\r\n"
        "\r\n"
        "say:\r\n"
        "say: disconnect is not at the start\r\n"
        "Disconnect in capitals\r\n"
        "say:<b>bold</b> &amp; <i>markup</i>\r\n"
        "last\r\n";
    server.send(script);
    // Ten lines, one per tick; the extra ticks show nothing more arrives.
    for (int i = 0; i < 12; ++i) {
        // One line is read per tick, so twelve ticks cover the ten lines sent with two to spare.
        tick();
    }
    const QStringList expected = {": Connected", ": Parleyvane: Hello there",
                                  ": Parleyvane: ", ": Parleyvane:  disconnect is not at the start",
                                  ": Parleyvane: <b>bold</b> &amp; <i>markup</i>"};
    ASSERT_EQ(lines(), expected);
    for (int line = 1; line < expected.size(); ++line) {
        SCOPED_TRACE(line);
        for (const auto& look : transcriptprobe::looks(form.Memo1, line)) {
            EXPECT_EQ(look.color, Blue);
            EXPECT_EQ(look.pointSize, 8);
        }
    }
    EXPECT_TRUE(connected());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientSession, ABurstIsShownOneLinePerTick) {
    ASSERT_TRUE(connect());
    // All four lines arrive in a single write.
    server.send("say:1\r\nsay:2\r\nsay:3\r\nsay:4\r\n");
    // Ticks run until the first say line shows; from then on each tick must add exactly one line,
    // giving 3, 4 and then 5 lines in total.
    ASSERT_TRUE(tickUntilLines(2));
    for (int shown = 2; shown <= 4; ++shown) {
        tick();
        EXPECT_EQ(lines().size(), shown + 1);
    }
    EXPECT_EQ(lines().back(), ": Parleyvane: 4");
}

TEST_F(ClientSession, SendWritesASayLineAndShowsTheOwnLineInGreen) {
    ASSERT_TRUE(connect());
    struct Case {
        const char* name;
        const char* nickname;
        const char* message;
    };
    const Case cases[] = {
        {"plain", "Vane", "hello"},
        {"empty message", "Vane", ""},
        {"nickname changed while connected", "Other", "still me"},
        {"empty nickname", "", "hi"},
        {"markup", "Vane", "<b>not bold</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.Edit3->setText(c.nickname);
        form.Edit2->setText(c.message);
        form.Button2->click();
        // The wire carries only say: and the message; the nickname appears only in the transcript.
        EXPECT_EQ(server.readLine(), std::optional<std::string>(std::string("say:") + c.message));
        // An own line reads blank, nickname, colon, blank, message; for example " Vane: hello".
        // With an empty nickname it reads " : hi".
        EXPECT_EQ(lines().back(), QString(" ") + c.nickname + ": " + c.message);
        for (const auto& look : transcriptprobe::looks(form.Memo1, lines().size() - 1)) {
            EXPECT_EQ(look.color, Green);
        }
        // The message field keeps its text after sending.
        EXPECT_EQ(form.Edit2->text(), c.message);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientSession, EnterInTheMessageFieldSendsNothing) {
    ASSERT_TRUE(connect());
    form.Edit2->setText("typed");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return goes straight to the field; with no default button it sends nothing.
    QApplication::sendEvent(form.Edit2, &enter);
    form.Edit2->setText("clicked");
    form.Button2->click();
    // The first line after the name line is the one the button sent.
    EXPECT_EQ(server.readLine(), std::optional<std::string>("say:clicked"));
    // Two lines: Connected and the own line from the click.
    EXPECT_EQ(lines().size(), 2);
}

TEST_F(ClientSession, SendWhileDisconnectedDoesNothing) {
    form.Edit2->setText("hello");
    // Send with no connection adds nothing to the transcript and reports nothing.
    form.Button2->click();
    EXPECT_TRUE(lines().isEmpty());

    ASSERT_TRUE(connect());
    form.Button1->click();
    form.Button2->click();
    // The server meets the end of the stream with no say line before it.
    EXPECT_EQ(server.readLine(), std::nullopt);
    EXPECT_EQ(lines(), QStringList({": Connected", ": Disconnected"}));
    EXPECT_EQ(form.Edit2->text(), "hello");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientSession, DisconnectLinesEndTheConnectionWithoutAnError) {
    struct Case {
        const char* name;
        const char* line;
        QStringList shown;
    };
    const Case cases[] = {
        {"bare", "disconnect", {}},
        {"longer word", "disconnected by the server", {}},
        {"say line", "say:disconnect now", {": Parleyvane: disconnect now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.Memo1->clear();
        ASSERT_TRUE(connect());
        server.send(std::string(c.line) + "\r\n");
        // Ticks run until the socket closes, however many ticks the line takes to be read.
        ASSERT_TRUE(tickUntil([&] { return !form.Client.IsConnected(); }));
        QStringList expected = {": Connected"};
        expected += c.shown;
        expected.push_back(": Disconnected");
        EXPECT_EQ(lines(), expected);
        EXPECT_TRUE(disconnected());
        // The server must also see the close, so the window really hung up.
        EXPECT_TRUE(server.waitForClose());
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientSession, OrderlyCloseShowsCompleteLinesThenReportsOnce) {
    ASSERT_TRUE(connect());
    // The last piece has no line end before the orderly close.
    server.send("say:one\r\nsay:two\r\nsay:never finished");
    server.closeOrderly();
    ASSERT_TRUE(tickUntil([&] { return !reports.empty(); }));
    // Three more ticks show that nothing else is shown or reported after the first report.
    for (int i = 0; i < 3; ++i) {
        tick();
    }

    const QStringList expected = {": Connected", ": Parleyvane: one", ": Parleyvane: two", ": Disconnected"};
    // The unfinished fragment never reaches the transcript.
    EXPECT_EQ(lines(), expected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Connection Closed Gracefully.");
    // The window had already gone back to Disconnected when the error was shown.
    EXPECT_EQ(reports[0].caption, "Connect");
    EXPECT_FALSE(reports[0].polling);
    EXPECT_EQ(reports[0].transcript, expected);
    EXPECT_TRUE(disconnected());
}

// Failures that would leave the socket open end the connection, so they are reported once.
TEST_F(ClientSession, ReadFailuresEndTheConnectionAndAreReportedOnce) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> script;
        const char* text;
    };
    const Case cases[] = {
        {"reset", [](FakeServer& s) { s.reset(); }, "Socket Error # 10054\r\nConnection reset by peer."},
        {"over-long line", [](FakeServer& s) { s.send(std::string(16385, 'x')); },
         "Max line length exceeded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.Memo1->clear();
        // Reports are cleared in each case, so each case counts only its own.
        reports.clear();
        ASSERT_TRUE(connect());
        c.script(server);
        ASSERT_TRUE(tickUntil([&] { return !reports.empty(); }));
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, c.text);
        EXPECT_EQ(reports[0].caption, "Connect");
        EXPECT_EQ(lines(), QStringList({": Connected", ": Disconnected"}));
        EXPECT_TRUE(disconnected());
    }
}

TEST_F(ClientSession, SayLineOnAResetConnectionIsNotShownAndEndsTheConnection) {
    ASSERT_TRUE(connect());
    server.reset();
    form.Edit2->setText("lost");
    // Sending on a reset connection fails during the click itself: the report arrives with no
    // tick, and the own line is not added.
    form.Button2->click();

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_EQ(lines(), QStringList({": Connected", ": Disconnected"}));
    EXPECT_TRUE(disconnected());
}

TEST_F(ClientSession, RefusedConnectionIsReportedAndChangesNothing) {
    // With nothing listening on the port, the connect is refused.
    server.stopListening();
    form.Button1->click();
    ASSERT_TRUE(waitForConnectEnd(form));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Socket Error # 10061\r\nConnection refused.");
    // A refused attempt adds neither a Connected nor a Disconnected line.
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(disconnected());
}

TEST_F(ClientSession, ReconnectDiscardsLinesLeftUnread) {
    ASSERT_TRUE(connect());
    // The second line stays unread when the window disconnects.
    server.send("say:first\r\nsay:stale\r\n");
    ASSERT_TRUE(tickUntilLines(2));
    form.Button1->click();
    ASSERT_TRUE(server.waitForClose());

    ASSERT_TRUE(connect());
    server.send("say:fresh\r\n");
    // The extra tick shows that the stale line from the first session never appears after the
    // fresh one.
    ASSERT_TRUE(tickUntilLines(5));
    tick();
    EXPECT_EQ(lines(), QStringList({": Connected", ": Parleyvane: first", ": Disconnected", ": Connected",
                                    ": Parleyvane: fresh"}));
}

TEST(ClientClosing, ClosingTheWindowHangsUpSilently) {
    FakeServer server;
    auto form = std::make_unique<TForm1>();
    int reports = 0;
    form->setErrorReporter([&](const QString&) { ++reports; });
    form->SpinEdit1->setValue(server.port());
    form->Button1->click();
    ASSERT_TRUE(waitForConnectEnd(*form));
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(server.readLine(), std::optional<std::string>("Vane"));

    // Destroying the connected window closes the socket without writing more and without reporting
    // anything.
    form.reset();
    // End of stream right after the name line: nothing else was written.
    EXPECT_EQ(server.readLine(), std::nullopt);
    EXPECT_EQ(reports, 0);
}

}  // namespace
