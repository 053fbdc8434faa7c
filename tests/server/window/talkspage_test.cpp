// The page "Talks": the slots' list, a slot's history and the kick.

#include <gtest/gtest.h>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <memory>
#include <string>
#include <vector>

#include "serverwindowfixture.h"

namespace {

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

}  // namespace
