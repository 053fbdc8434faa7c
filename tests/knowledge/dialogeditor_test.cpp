/*
 * Checks which edits the dialog editor allows for each possible selection in a tree with two
 * top-level nodes, and the refusal text for each add outcome.
 */
#include <gtest/gtest.h>

#include "dialogeditor.h"
#include "treebuilder.h"

TEST(DialogEditor, RulesPerSelection) {
    // Indices follow line order: 0 Root, 1 Q1, 2 A1, 3 A2, 4 deep, 5 Q2, 6 Second root; 7 is past
    // the end.
    const DialogTree tree =
        buildTree({{0, "Root"}, {1, "Q1"}, {2, "A1"}, {2, "A2"}, {3, "deep"}, {1, "Q2"}, {0, "Second root"}});
    struct Case {
        const char* name;
        std::optional<std::size_t> selected;
        AddCheck add;
        bool remove;
        bool modify;
    };
    // In this table an index past the end acts as no selection, nodes at level 2 or deeper refuse
    // children, top-level nodes cannot be modified, and a node can be deleted exactly when it has
    // an earlier sibling.
    const Case cases[] = {
        {"nothing", std::nullopt, AddCheck::NoSelection, false, false},
        {"past the end", 7, AddCheck::NoSelection, false, false},
        {"root", 0, AddCheck::Ok, false, false},
        {"first question", 1, AddCheck::Ok, false, true},
        {"first answer", 2, AddCheck::ResponseToResponse, false, true},
        {"second answer", 3, AddCheck::ResponseToResponse, true, true},
        {"node below an answer", 4, AddCheck::ResponseToResponse, false, true},
        {"second question", 5, AddCheck::Ok, true, true},
        {"second top-level node", 6, AddCheck::Ok, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkAdd(tree, c.selected), c.add);
        EXPECT_EQ(canDelete(tree, c.selected), c.remove);
        EXPECT_EQ(canModify(tree, c.selected), c.modify);
    }
}

TEST(DialogEditor, RefusalTexts) {
    // Both refusal texts start with a colon and a space.
    EXPECT_EQ(addRefusalText(AddCheck::NoSelection), ": Please select a parent node first!");
    EXPECT_EQ(addRefusalText(AddCheck::ResponseToResponse), ": Can not add a response to a response!");
    EXPECT_TRUE(addRefusalText(AddCheck::Ok).empty());
}
