#include "treesnapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dialogfile.h"
#include "treebuilder.h"

namespace {

DialogTree sampleTree() {
    return buildTree({{0, "Root"}, {1, "Hello"}, {2, "Hi there"}, {1, "Bye"}, {2, "See you"}, {3, "deep"}});
}

// Every kind of change to the tree must be seen by a saver that compares versions.
TEST(DialogTreeVersion, EveryChangeMovesItAndReadingDoesNot) {
    struct Case {
        const char* name;
        std::function<void(DialogTree&)> change;
    };
    const Case cases[] = {
        {"appendChild", [](DialogTree& tree) { tree.appendChild(1, "Howdy"); }},
        {"appendLast", [](DialogTree& tree) { tree.appendLast(1, "Later"); }},
        {"setText", [](DialogTree& tree) { tree.setText(2, "Hi!"); }},
        {"remove", [](DialogTree& tree) { tree.remove(3); }},
        {"clear", [](DialogTree& tree) { tree.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTree tree = sampleTree();
        const auto before = tree.version();
        c.change(tree);
        EXPECT_GT(tree.version(), before);
    }

    DialogTree tree = sampleTree();
    const auto before = tree.version();
    tree.setText(2, "Hi there");  // the same bytes: no change
    (void)tree.text(4);
    (void)tree.siblingIndex(3);
    EXPECT_EQ(tree.version(), before);
}

// A snapshot writes the same file as the tree it was taken from, also once deleted and replaced
// texts lie in the arena and ids no longer start at 0.
TEST(TreeSnapshot, WritesTheSameFileAsItsTree) {
    struct Case {
        const char* name;
        std::function<void(DialogTree&)> shape;
    };
    const Case cases[] = {
        {"as built", [](DialogTree&) {}},
        {"empty", [](DialogTree& tree) { tree.clear(); }},
        {"texts replaced and removed",
         [](DialogTree& tree) {
             tree.setText(2, std::string(3000, 'x'));
             tree.remove(3);
             tree.appendChild(1, "Howdy");
             tree.setText(1, "Hello again");
         }},
        {"refilled after clear",
         [](DialogTree& tree) {
             tree.clear();
             tree.appendChild(tree.appendChild(std::nullopt, "Root"), "Only question");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTree tree = sampleTree();
        c.shape(tree);
        const TreeSnapshot snapshot(tree);
        EXPECT_EQ(snapshot.version(), tree.version());
        const std::string file = dialogFileBytes(tree);
        // Changes after the copy do not reach it.
        tree.appendChild(std::nullopt, "after the snapshot");
        tree.setText(0, "changed");

        EXPECT_EQ(dialogFileBytes(snapshot), file);
    }
}

}  // namespace

namespace {

// Buffers prepared for a smaller tree (it grew after its sizes were read) or reused from an
// earlier copy still give the tree as it is at the copy.
TEST(TreeSnapshot, CopyIsRightWhateverWasPrepared) {
    DialogTree tree = sampleTree();
    TreeSnapshot snapshot;
    snapshot.prepare(TreeSnapshot::sizesOf(tree));
    for (int i = 0; i < 10000; ++i) {
        tree.appendChild(1, "grown " + std::to_string(i));
    }
    snapshot.copy(tree);
    ASSERT_EQ(snapshot.count(), tree.count());
    EXPECT_EQ(snapshot.text(tree.count() - 1), tree.text(tree.count() - 1));

    DialogTree smaller = sampleTree();
    snapshot.copy(smaller);  // reusing the larger buffers
    ASSERT_EQ(snapshot.count(), smaller.count());
    for (std::size_t i = 0; i < smaller.count(); ++i) {
        EXPECT_EQ(snapshot.level(i), smaller.level(i));
        EXPECT_EQ(snapshot.text(i), smaller.text(i));
    }
}

}  // namespace
