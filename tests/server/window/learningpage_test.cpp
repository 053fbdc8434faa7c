// The page "Learning": Forget asks with the count first, and Restore puts the nodes back; the
// tree's tooltip names the teacher, and the Talks page ignores a client.

#include <gtest/gtest.h>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <filesystem>
#include <string>

#include "serverwindowfixture.h"

namespace {

namespace fs = std::filesystem;

TEST_F(ServerWindowTest, LearningPageForgetsAfterAskingAndRestores) {
    writeDialogs("Root\r\n\tHello\r\n\t\tHi there\r\n");
    open();
    form().show();
    startServer();
    form().server().setAnswerWait(0);
    const auto ann = join("Ann");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    // Stored under "Hi there", made a question, and "Nice" made a question: three nodes.
    ann->sendLine("say:Nice");
    EXPECT_EQ(ann->readLine(), "say:Nice");
    const std::string taught = treeText();
    ASSERT_EQ(taught, "Root\n\tHello\n\t\tHi there\n\tHi there\n\t\tNice\n\tNice\n");

    control<QTabWidget>("PageControl1")->setCurrentIndex(2);
    auto* learned = control<QTableView>("LearnedView");
    ASSERT_TRUE(waitFor([&] { return learned->model()->rowCount() == 3; }));
    EXPECT_EQ(learned->model()->index(0, 4).data().toString(), "Nice");
    EXPECT_EQ(learned->model()->index(0, 1).data().toString(), "Ann");
    EXPECT_EQ(learned->model()->index(0, 2).data().toString(), "127.0.0.1");

    // No keeps everything; the question names the count.
    prompter->script = {"Ann", ""};
    prompter->yes = false;
    click("ForgetButton");
    ASSERT_EQ(prompter->confirms.size(), 1u);
    EXPECT_EQ(prompter->confirms.back(), "Confirm|Forget 3 nodes taught by Ann?");
    EXPECT_EQ(treeText(), taught);

    prompter->script = {"ann", ""};
    prompter->yes = true;
    click("ForgetButton");
    EXPECT_EQ(treeText(), "Root\n\tHello\n\t\tHi there\n");
    EXPECT_EQ(learned->model()->rowCount(), 0);
    ASSERT_TRUE(waitFor([&] { return displayDump() == treeDump(); })) << displayDump();
    EXPECT_TRUE(errors.empty());

    fs::path file;
    for (const auto& entry : fs::directory_iterator(fs::path(dialogPath()).parent_path())) {
        if (entry.path().extension() == ".dlg" &&
            entry.path().filename().string().starts_with("forgotten-")) {
            file = entry.path();
        }
    }
    ASSERT_FALSE(file.empty());
    prompter->script = {QString::fromStdString(file.string())};
    click("RestoreButton");
    EXPECT_EQ(treeText(), taught);
    EXPECT_EQ(learned->model()->rowCount(), 3);
    ASSERT_TRUE(waitFor([&] { return displayDump() == treeDump(); })) << displayDump();
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
    // The tree tells who taught a node.
    EXPECT_TRUE(itemWithText("Nice")
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith("Nice\nTaught by Ann (127.0.0.1) on "));

    // The Talks page's Ignore: the selected client's nickname, for good.
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    click("Button6");
    control<QListWidget>("ListBox1")->setCurrentRow(0);
    click("IgnoreButton");
    EXPECT_EQ(form().server().learning().ignored(),
              (std::vector<LearningControls::IgnoredNickname>{{"Ann", std::nullopt}}));
    click("Button1");
}

}  // namespace
