// The page "Dialog snippets": the editor's commands and their boxes, in-place editing, and the
// display following what the server learns.

#include <gtest/gtest.h>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "dialogtreeview.h"
#include "serverwindowfixture.h"

namespace {

// Root / Q1 (A1, A2) / Q2 (B1)
const std::string EditorFile = "Root\r\n\tQ1\r\n\t\tA1\r\n\t\tA2\r\n\tQ2\r\n\t\tB1\r\n";

// Each case reloads EditorFile, collapses every node, selects a node by its text and sets the fake
// prompter's answers (a typed text or nullopt for Cancel, and yes or no for the confirmation)
// before pressing the command's button. From the cases: Delete changes nothing on Root, Q1, A1 or
// with no selection and asks nothing, but asks for a confirmation on A2 and on Q2, which has an
// answer; Modify asks nothing on Root or with no selection; Add under an answer or with no
// selection logs a line and asks nothing.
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
    // EditorFile as treeText writes it back: "\n" line ends and one tab per level.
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
        // Starting collapsed lets the expands field show whether the command expanded the first
        // top-level node again; Add cancelled, Add empty and Modify empty leave it collapsed.
        tree()->collapseAll();
        select(c.selected);
        prompter->typed = c.typed;
        prompter->yes = c.yes;
        prompter->inputs.clear();
        prompter->confirms.clear();
        // Taken before the click, so the cases without a log line can check after 20 ms that none
        // was added.
        const int linesBefore = static_cast<int>(logLines().size());

        // Button2 adds, Button3 deletes, Button4 modifies.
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
            // The log line can appear after click returns, so the test waits for it.
            EXPECT_TRUE(waitFor([&] { return logHasLine(c.logText); }));
        } else {
            QTest::qWait(20);
            EXPECT_EQ(static_cast<int>(logLines().size()), linesBefore);
        }
        // Errors the fixture collects stay empty in every case, refused commands included.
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
    // inputs is not cleared between the clicks, so it holds the Add box and then the Modify box;
    // the Delete adds one entry to confirms as "caption|text".
    ASSERT_EQ(prompter->inputs.size(), 2u);
    EXPECT_EQ(prompter->inputs[0].caption, "New sentence");
    EXPECT_EQ(prompter->inputs[0].prompt, "Please enter a new sentence");
    EXPECT_EQ(prompter->inputs[0].initial, "");
    EXPECT_EQ(prompter->inputs[1].caption, "Modify");
    EXPECT_EQ(prompter->inputs[1].prompt, "Please enter the modified sentence");
    // Modify opens with the selected node's current text.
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
            // Runs while the box is open and puts Late under Q1 (flat index 1) through the
            // server's tree; Q2 moves from flat index 4 to 5 and B1 from 5 to 6.
            form().server().withTree([](DialogTree& t) { t.appendChild(1, "Late"); });
        };
        click(c.button);
        // Cleared so that no box opened after this case runs the hook.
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
    // The node is selected by the text the display shows for those bytes, not by the bytes
    // themselves.
    select(TreeDisplay::displayText("Caf\xe9"));
    prompter->typed = std::nullopt;
    click("Button4");
    EXPECT_EQ(treeText(), "Root\n\tCaf\xe9\n");
    // The second Modify answers OK with exactly the text the box was opened with.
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
        // Unlike the Modify command, which leaves Root alone, an in-place edit renames Root; an
        // empty text is stored as an empty line.
        tree()->model()->setData(item, QString(c.typed));  // what the view's editor does on commit
        EXPECT_EQ(item.data().toString(), c.shown);
    }
    // Q2 emptied shows as a line with only its level's tab.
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
    // The server answers "Hello" with "Hi" from the file; the next line is learned as a new node.
    ann->sendLine("say:Nice to meet you");  // an answer to "Hi" and a new question
    ASSERT_TRUE(waitFor([&] { return itemWithText("Nice to meet you").isValid(); }));
    // An editor command right after learning: nothing shown twice, nothing missing.
    select("Root");
    prompter->typed = "Typed";
    // An Add right after learning, while the display may still have learned nodes queued.
    click("Button2");
    // Checked both at once and after the queue has had time to run, so a node shown twice or
    // dropped is caught either way.
    EXPECT_EQ(displayDump(), treeDump());
    EXPECT_TRUE(waitFor([&] { return displayDump() == treeDump(); }));
    EXPECT_TRUE(firstExpanded());
    QTest::qWait(50);
    EXPECT_EQ(displayDump(), treeDump());
}

TEST_F(ServerWindowTest, OperatorAnswerDuringTheWaitIsFound) {
    open();
    control<QSpinBox>("SpinEdit2")->setValue(1);
    startServer();
    const auto ann = join("Ann");
    // No file was written, so the sentence is new and is learned as a node while Ann waits for an
    // answer.
    ann->sendLine("say:What is new");
    ASSERT_TRUE(waitFor([&] { return itemWithText("What is new").isValid(); }));
    select("What is new");
    prompter->typed = "Plenty";
    // The operator's answer under that node reaches Ann as her reply.
    click("Button2");
    EXPECT_EQ(ann->readLine(), "say:Plenty");
    const auto historyHasFound = [&] {
        const auto lines = form().server().history(0);
        // The server's history records the answer as found; it may be written after the reply,
        // hence the wait.
        return !lines.empty() && lines.back() == "Parleyvane(Found response): Plenty";
    };
    EXPECT_TRUE(waitFor(historyHasFound));
}

}  // namespace
