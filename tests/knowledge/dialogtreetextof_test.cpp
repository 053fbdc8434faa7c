#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "dialogtree.h"
#include "treebuilder.h"

namespace {

// A text found by id must be the node's current text, whatever happened to the tree since the
// node was made, and nothing once the node is gone.
TEST(DialogTreeTextOf, FollowsEveryChangeOfTheTree) {
    DialogTree tree = buildTree({{0, "Root"}, {1, "Q1"}, {2, "A1"}, {1, "Q2"}, {2, "B1"}});
    const NodeId q1 = tree.id(1);
    const NodeId a1 = tree.id(2);
    const NodeId q2 = tree.id(3);
    const NodeId b1 = tree.id(4);
    tree.setText(1, "Q1 changed");
    tree.appendChild(0, "Q3");
    tree.remove(3);
    // Enough replaced text to make the tree rewrite its arena.
    const std::string longText(600'000, 'x');
    tree.setText(0, longText);
    tree.setText(0, longText + "y");
    tree.setText(0, "Root");

    struct Case {
        const char* name;
        NodeId id;
        std::optional<std::string_view> text;
    };
    const Case cases[] = {
        {"changed text", q1, "Q1 changed"},
        {"untouched text", a1, "A1"},
        {"root after its text was replaced twice", tree.id(0), "Root"},
        {"deleted node", q2, std::nullopt},
        {"node deleted with its parent", b1, std::nullopt},
        {"id never given", 99'999, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tree.textOf(c.id), c.text);
    }
    EXPECT_EQ(tree.textOf(tree.id(tree.count() - 1)), "Q3");

    tree.clear();
    EXPECT_EQ(tree.textOf(a1), std::nullopt);
    const NodeId fresh = tree.id(tree.appendChild(std::nullopt, "New root"));
    EXPECT_EQ(tree.textOf(fresh), "New root");
}

}  // namespace
