/*
 * Checks DialogTreeModel, the Qt item model over a DialogTree, and TreeDisplay, which drives a
 * DialogTreeView through it. The fixture owns a tree whose append reports are queued in a vector,
 * as the window queues them, and reach the model only when a test hands them over in one batch;
 * QAbstractItemModelTester aborts on any broken model change. Model and tree are compared through
 * two dumps in the same "<tabs><text>#<id>" form, so any difference in order, depth, text or id
 * shows as a string mismatch. Random tests mix learning, removals, batches, expanding and
 * collapsing over fixed seeds, so every failure can be replayed.
 */
#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dialogtree.h"
#include "dialogtreemodel.h"
#include "dialogtreeview.h"
#include "treedisplay.h"

namespace {

// Visits the tree's nodes in pre-order, as the window's walk over the core's tree does.
DialogTreeModel::Walk walkOver(const DialogTree& tree) {
    // The tree is captured by reference, so the walk is valid only while that tree lives; the
    // model calls it during reset.
    return [&tree](const std::function<void(NodeId, std::uint32_t)>& visit) { tree.forEachNode(visit); };
}

// A model over a DialogTree held by the test, with the tree's reports of appended nodes collected
// the way the window collects them, and Qt's own model checker watching every change.
class DialogTreeModelTest : public testing::Test {
protected:
    // The first callback reads a node's text by id, and the second stores an edit and returns the
    // text as the tree kept it, which can differ from what was typed. Members are built in
    // declaration order, so tree and reported exist before model, and tester attaches to a model
    // that is already built.
    DialogTreeModelTest()
        : model(
              [this](NodeId id) -> std::optional<std::string> {
                  const auto text = tree.textOf(id);
                  return text ? std::optional<std::string>(*text) : std::nullopt;
              },
              [this](NodeId id, std::string typed) -> std::optional<std::string> {
                  // An id the tree no longer holds, such as a removed node, stores nothing and
                  // yields nullopt.
                  const auto index = tree.indexOf(id);
                  if (!index) {
                      return std::nullopt;
                  }
                  tree.setText(*index, std::move(typed));
                  // Read back after setText, so the model shows the stored form: "\t two\nlines"
                  // becomes "two lines" in InPlaceEditStoresAndShowsTheStoredText.
                  return std::string(tree.text(*index));
              }),
          tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
        // Each appended node is queued as its id with its parent's id, or nullopt for a top-level
        // node.
        tree.setAppendObserver([this](const DialogTree& t, std::size_t index, std::optional<NodeId> parent) {
            reported.push_back({t.id(index), parent});
        });
    }

    void resetFromTree() {
        model.reset(walkOver(tree));
        // Reports queued before the reset describe nodes the full walk already showed, so they are
        // dropped.
        reported.clear();
    }
    void applyReports() {
        // The whole queue goes in as one batch; AppendsABatchAsOneRunPerParent expects one
        // rowsInserted per parent.
        model.append(reported);
        reported.clear();
    }
    std::size_t add(std::optional<std::size_t> parent, const std::string& text) {
        // Returns the new node's flat index in the tree, not its id; tests pass such indexes back
        // as parents.
        return tree.appendChild(parent, text);
    }

    // "<tabs><text>#<id>" per node, from the tree and from the model.
    std::string treeDump() const {
        // Flat order with the level as a tab count; modelDump walks rows depth-first, so the two
        // agree only when the rows follow the tree's pre-order.
        std::string dump;
        for (std::size_t i = 0; i < tree.count(); ++i) {
            dump += std::string(tree.level(i), '\t') + std::string(tree.text(i)) + "#" +
                    std::to_string(tree.id(i)) + "\n";
        }
        return dump;
    }
    std::string modelDump() const {
        std::string dump;
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex child = model.index(row, 0, parent);
                // Every visited index must also round-trip through parent() and through indexOf of
                // its own node id.
                EXPECT_EQ(model.parent(child), parent);
                EXPECT_EQ(model.indexOf(DialogTreeModel::nodeId(child)), child);
                dump += std::string(static_cast<std::size_t>(depth), '\t') +
                        child.data().toString().toStdString() + "#" +
                        std::to_string(DialogTreeModel::nodeId(child)) + "\n";
                walk(child, depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        return dump;
    }

    DialogTree tree;
    std::vector<DialogTreeModel::Added> reported;
    DialogTreeModel model;
    QAbstractItemModelTester tester;
};

TEST_F(DialogTreeModelTest, ShowsEveryLevelAndEveryTopLevelNode) {
    const std::size_t root = add(std::nullopt, "Root");
    const std::size_t question = add(root, "Q");
    add(add(add(question, "A"), "Deep"), "Deeper");
    add(std::nullopt, "Second top");
    add(root, "Q2");
    resetFromTree();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.nodeCount(), tree.count());
    EXPECT_EQ(modelDump(), treeDump());
    // In pre-order the last node is always a leaf, so the model must report no children for it.
    EXPECT_FALSE(model.hasChildren(model.indexOf(tree.id(tree.count() - 1))));
}

// Learned nodes of one batch go in as one run of rows per parent, in the tree's order, and
// nodes the model cannot place are left out.
TEST_F(DialogTreeModelTest, AppendsABatchAsOneRunPerParent) {
    const std::size_t root = add(std::nullopt, "Root");
    add(add(root, "Q1"), "A1");
    resetFromTree();

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Q2's flat index is looked up again before each use, because a node inserted under Q1 comes
    // before Q2 in pre-order and shifts it by one.
    const NodeId q2 = tree.id(add(root, "Q2"));
    add(1, "A1b");
    add(tree.indexOf(q2).value(), "B1");
    add(root, "Q3");
    add(tree.indexOf(q2).value(), "B2");
    add(1, "A1c");
    applyReports();
    // The six reports name three parents in interleaved order (root, Q1, Q2, root, Q2, Q1) and
    // still give exactly three insertions.
    EXPECT_EQ(inserted.count(), 3);  // under the root, under Q1, under Q2
    EXPECT_EQ(modelDump(), treeDump());

    struct Case {
        const char* name;
        std::vector<DialogTreeModel::Added> nodes;
        std::size_t added;
    };
    const NodeId rootId = tree.id(0);
    // None of these ids is in the tree. 9001 is not added because its parent 9000 was itself
    // refused, and a nullopt parent makes a new top-level row.
    const Case cases[] = {
        {"already shown", {{tree.id(1), rootId}}, 0},
        {"parent never shown", {{9000, 8000}, {9001, 9000}}, 0},
        {"new top-level node", {{9002, std::nullopt}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = model.nodeCount();
        model.append(c.nodes);
        EXPECT_EQ(model.nodeCount(), before + c.added);
    }
    // The new top-level node goes in as the last top-level row.
    EXPECT_EQ(model.index(model.rowCount() - 1, 0), model.indexOf(9002));
}

TEST_F(DialogTreeModelTest, RemovesSubtreesAndKeepsLaterRowsFindable) {
    const std::size_t root = add(std::nullopt, "Root");
    for (const char* q : {"Q1", "Q2", "Q3"}) {
        const std::size_t question = add(root, q);
        add(add(question, std::string(q) + "a"), std::string(q) + "deep");
        add(question, std::string(q) + "b");
    }
    resetFromTree();
    const NodeId q1 = tree.id(1);
    const NodeId q1a = tree.id(2);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The model is told before the tree drops the node, in the order the editor uses; the whole
    // subtree goes in one rowsRemoved.
    model.remove(q1);
    tree.remove(1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(modelDump(), treeDump());
    EXPECT_FALSE(model.contains(q1a));

    // Reports about nodes under the removed one are dropped.
    model.append({{50'000, q1a}});
    model.remove(q1);
    EXPECT_EQ(modelDump(), treeDump());
}

TEST_F(DialogTreeModelTest, InPlaceEditStoresAndShowsTheStoredText) {
    add(add(std::nullopt, "Root"), "Q");
    resetFromTree();
    const QModelIndex question = model.indexOf(tree.id(1));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Leading whitespace is dropped and the inner tab and newline become spaces, giving "two
    // lines"; one dataChanged is sent.
    EXPECT_TRUE(model.setData(question, QStringLiteral("\t two\nlines")));
    EXPECT_EQ(tree.text(1), "two lines");
    EXPECT_EQ(question.data().toString(), "two lines");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model.flags(question).testFlag(Qt::ItemIsEditable));
}

// Random learning, editor commands and batches of reports: the model always shows the tree.
TEST_F(DialogTreeModelTest, FollowsRandomChangesInBatches) {
    // Root and First are never removed (removal needs pick > 1), so count stays at least 2 and the
    // modulo never divides by zero.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        tree.clear();
        add(add(std::nullopt, "Root"), "First");
        resetFromTree();
        for (int step = 0; step < 300; ++step) {
            const std::size_t count = tree.count();
            const std::size_t pick = random() % count;
            switch (random() % 6) {
                case 0:
                case 1:
                    add(0, "question " + std::to_string(step));
                    break;
                case 2:
                case 3:
                    // Answers go only under level-1 nodes, the questions.
                    if (tree.level(pick) == 1) {
                        add(pick, "answer " + std::to_string(step));
                    }
                    break;
                case 4:
                    // The editor deletes a shown node; reports about nodes below it may still be on
                    // their way and must then be dropped.
                    if (pick > 1 && tree.siblingIndex(pick) > 0 && model.contains(tree.id(pick))) {
                        model.remove(tree.id(pick));
                        tree.remove(pick);
                    }
                    break;
                default:
                    applyReports();
                    ASSERT_EQ(modelDump(), treeDump());
            }
        }
        applyReports();
        ASSERT_EQ(modelDump(), treeDump());
    }
}

// The rows the view shows, "<depth>:<id>" each, and what a tree view would show: every top-level
// node and, below each expanded node that is shown, its children, in the model's order.
std::string viewRows(const DialogTreeView& view, const DialogTreeModel& model) {
    // The depth is taken from where the view draws the row: left / indentation − 1, so a row at x
    // 40 with indentation 20 is at depth 1.
    std::string rows;
    for (std::size_t row = 0; row < view.visibleRowCount(); ++row) {
        const QRect place = view.visualRect(model.indexOf(view.nodeAtRow(row)));
        rows += std::to_string(place.left() / view.indentation() - 1) + ":" +
                std::to_string(view.nodeAtRow(row)) + " ";
    }
    return rows;
}
// The tree view's rule, computed only from the model and the view's expanded state: descend only
// below expanded nodes.
std::string expectedRows(const DialogTreeView& view, const DialogTreeModel& model) {
    std::string rows;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex child = model.index(row, 0, parent);
            rows += std::to_string(depth) + ":" + std::to_string(DialogTreeModel::nodeId(child)) + " ";
            if (view.isExpanded(child)) {
                walk(child, depth + 1);
            }
        }
    };
    walk(QModelIndex(), 0);
    return rows;
}

// Learning, deletions, expanding and collapsing (one node, a subtree, everything) in random order:
// the view's rows are always those a tree view shows, each at its depth.
TEST_F(DialogTreeModelTest, ViewShowsTheExpandedRowsThroughRandomChanges) {
    DialogTreeView view;
    // A small view, so many rows lie outside the viewport and scrollTo has something to do.
    view.resize(200, 100);
    view.setModel(&model);
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        tree.clear();
        add(add(std::nullopt, "Root"), "First");
        resetFromTree();
        view.expandAll();
        for (int step = 0; step < 300; ++step) {
            const std::size_t pick = random() % tree.count();
            // The picked node may still wait in reported, in which case the model has no row for
            // it yet.
            const QModelIndex shown = model.indexOf(tree.id(pick));
            switch (random() % 10) {
                case 0:
                    add(0, "question " + std::to_string(step));
                    break;
                case 1:
                    add(pick, "child " + std::to_string(step));
                    break;
                case 2:
                    add(std::nullopt, "top " + std::to_string(step));
                    break;
                case 3:
                    // Any shown node except flat index 0 may be removed, whole subtree included.
                    if (pick > 0 && model.contains(tree.id(pick))) {
                        model.remove(tree.id(pick));
                        tree.remove(pick);
                    }
                    break;
                case 4:
                    view.expand(shown);
                    break;
                case 5:
                    view.collapse(shown);
                    break;
                case 6:
                    view.scrollTo(shown);
                    break;
                case 7: {
                    const int choice = static_cast<int>(random() % 3);
                    if (choice == 0) {
                        view.expandRecursively(shown);
                    } else if (choice == 1) {
                        view.expandAll();
                    } else {
                        view.collapseAll();
                    }
                    break;
                }
                default:
                    applyReports();
                    break;
            }
            // Checked after every step, so the first step that breaks the rows is reported with
            // its seed.
            ASSERT_EQ(viewRows(view, model), expectedRows(view, model)) << "step " << step;
        }
    }
}

TEST(TreeDisplayTest, SelectsByNodeAndExpandsTheFirstTopLevelNode) {
    DialogTree tree;
    const std::size_t root = tree.appendChild(std::nullopt, "Root");
    tree.appendChild(tree.appendChild(root, "Q"), "A");
    tree.appendChild(tree.appendChild(std::nullopt, "Other"), "Other child");
    DialogTreeView view;
    // The text callback gives an empty string for an unknown id, and edits store nothing.
    TreeDisplay display(
        &view, [&](NodeId id) { return std::optional<std::string>(tree.textOf(id).value_or("")); },
        [](NodeId, std::string) { return std::optional<std::string>(); });
    display.rebuild(walkOver(tree));
    EXPECT_EQ(display.selectedNode(), std::nullopt);
    // Flat index 2 is A, below Q; an id the display does not hold (12345) is refused and the
    // selection stays on A.
    EXPECT_TRUE(display.selectNode(tree.id(2)));
    EXPECT_EQ(display.selectedNode(), tree.id(2));
    EXPECT_FALSE(display.selectNode(12345));

    // Root and Q below it are expanded, while the second top-level node, Other at flat index 3,
    // stays collapsed.
    display.expandFirst();
    EXPECT_TRUE(view.isExpanded(display.indexOf(tree.id(0))));
    EXPECT_TRUE(view.isExpanded(display.indexOf(tree.id(1))));
    EXPECT_FALSE(view.isExpanded(display.indexOf(tree.id(3))));
}

// Nodes learned one by one within a frame reach the view as one run of rows; a command that
// changes the display takes in what is queued first.
TEST(TreeDisplayTest, LearnedNodesGoInTogether) {
    DialogTree tree;
    const std::size_t root = tree.appendChild(std::nullopt, "Root");
    tree.appendChild(root, "Q");
    DialogTreeView view;
    TreeDisplay display(
        &view, [&](NodeId id) { return std::optional<std::string>(tree.textOf(id).value_or("")); },
        [](NodeId, std::string) { return std::optional<std::string>(); });
    display.rebuild(walkOver(tree));
    display.expandFirst();
    QSignalSpy inserted(display.model(), &QAbstractItemModel::rowsInserted);
    for (int k = 0; k < 50; ++k) {
        const std::size_t added = tree.appendChild(0, "learned " + std::to_string(k));
        // addNode only queues; no row appears until the event loop runs.
        display.addNode(tree.id(added), tree.id(0));
    }
    EXPECT_EQ(inserted.count(), 0);
    const NodeId last = tree.id(tree.count() - 1);
    // Spins the event loop for up to 5 seconds until the last of the 50 nodes is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.contains(last); }, 5000));
    // All 50 queued nodes went in as one insertion, and Root's expanded state survived it.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(display.nodeCount(), tree.count());
    EXPECT_TRUE(view.isExpanded(display.indexOf(tree.id(0))));

    const NodeId question = tree.id(1);
    display.addNode(tree.id(tree.appendChild(1, "answer")), question);
    // The removal takes in the queued answer first and then removes Q with it, so the counts agree
    // at once and stay equal once the queue has had 50 ms to run.
    display.removeNode(question);
    tree.remove(1);
    EXPECT_EQ(display.nodeCount(), tree.count());
    QTest::qWait(50);
    EXPECT_EQ(display.nodeCount(), tree.count());
}

}  // namespace
