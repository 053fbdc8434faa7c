#include <gtest/gtest.h>
#include <QAccessible>
#include <QTest>
#include <functional>
#include <optional>
#include <string>

#include "dialogtree.h"
#include "dialogtreemodel.h"
#include "dialogtreeview.h"

namespace {

// A shown view over Root > (Hello > Hi, Bye), everything expanded; Bye was taught by Ann.
class DialogTreeAccessibleTest : public testing::Test {
protected:
    DialogTreeAccessibleTest()
        : model(
              [this](NodeId id) -> std::optional<std::string> {
                  const auto text = tree.textOf(id);
                  return text ? std::optional<std::string>(*text) : std::nullopt;
              },
              [](NodeId, std::string) { return std::optional<std::string>(); }) {
        const std::size_t root = tree.appendChild(std::nullopt, "Root");
        const std::size_t question = tree.appendChild(root, "Hello");
        tree.appendChild(question, "Hi");
        hello = tree.id(question);
        bye = tree.id(tree.appendChild(root, "Bye"));
        model.setNoteReader(
            [this](NodeId id) { return id == bye ? QStringLiteral("taught by Ann") : QString(); });
        model.reset(
            [this](const std::function<void(NodeId, std::uint32_t)>& visit) { tree.forEachNode(visit); });
        view.setModel(&model);
        view.expandAll();
        view.resize(300, 200);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QAccessibleInterface* face() { return QAccessible::queryAccessibleInterface(&view); }
    std::string nameOf(const QAccessibleInterface* item) {
        return item != nullptr ? item->text(QAccessible::Name).toStdString() : std::string("(none)");
    }

    DialogTree tree;
    NodeId hello = 0;
    NodeId bye = 0;
    DialogTreeModel model;
    DialogTreeView view;
};

// Each row is a tree item named by its text and described by its note; its expanded state and
// the rows below follow expanding and collapsing, by the view or by the item's actions, and the
// item stays the same while the node is shown.
TEST_F(DialogTreeAccessibleTest, ItemsFollowExpandingAndCollapsing) {
    ASSERT_EQ(face()->role(), QAccessible::Tree);
    QAccessibleInterface* const item = face()->child(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role(), QAccessible::TreeItem);
    EXPECT_EQ(nameOf(item), "Hello");
    EXPECT_EQ(item->text(QAccessible::Description).toStdString(), "");
    EXPECT_EQ(face()->child(3)->text(QAccessible::Description).toStdString(), "taught by Ann");
    EXPECT_FALSE(face()->child(3)->state().expandable);
    QAccessibleInterface* const below = face()->child(2);
    QAccessibleActionInterface* const actions = item->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QModelIndex index = model.indexOf(hello);

    struct Case {
        const char* name;
        std::function<void()> act;
        bool expanded;
    };
    const Case cases[] = {
        {"view collapses", [&] { view.collapse(index); }, false},
        {"view expands", [&] { view.expand(index); }, true},
        {"toggle collapses", [&] { actions->doAction(QAccessibleActionInterface::toggleAction()); }, false},
        {"toggle expands", [&] { actions->doAction(QAccessibleActionInterface::toggleAction()); }, true},
        {"Collapse", [&] { actions->doAction(QStringLiteral("Collapse")); }, false},
        {"Expand", [&] { actions->doAction(QStringLiteral("Expand")); }, true},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(view.isExpanded(index), step.expanded);
        EXPECT_EQ(face()->child(1), item);
        EXPECT_TRUE(item->state().expandable);
        EXPECT_EQ(item->state().expanded, step.expanded);
        EXPECT_EQ(item->state().collapsed, !step.expanded);
        EXPECT_EQ(actions->actionNames().contains(QStringLiteral("Collapse")), step.expanded);
        EXPECT_EQ(face()->childCount(), step.expanded ? 4 : 3);
        EXPECT_EQ(below->isValid(), step.expanded);
        EXPECT_EQ(face()->indexOfChild(below), step.expanded ? 2 : -1);
        EXPECT_EQ(nameOf(face()->child(face()->childCount() - 1)), "Bye");
    }
    EXPECT_EQ(face()->child(2), below);
    const QRect place = face()->child(3)->rect();
    EXPECT_EQ(face()->childAt(place.center().x(), place.center().y()), face()->child(3));
}

// The focused child is the current row's item, the same one when a node comes in above it and
// its row moves down; none without a current row, as after the model is reset.
TEST_F(DialogTreeAccessibleTest, FocusChildFollowsTheCurrentRowWhenRowsShift) {
    view.setCurrentIndex(model.indexOf(bye));
    QAccessibleInterface* const current = face()->focusChild();
    EXPECT_EQ(nameOf(current), "Bye");
    EXPECT_EQ(face()->indexOfChild(current), 3);
    EXPECT_TRUE(current->state().selected);

    const NodeId added = tree.id(tree.appendChildOf(hello, "Hey"));
    model.append({{added, hello}});
    EXPECT_EQ(nameOf(face()->child(3)), "Hey");
    EXPECT_EQ(face()->focusChild(), current);
    EXPECT_EQ(face()->indexOfChild(current), 4);
    EXPECT_EQ(face()->child(4), current);
    EXPECT_EQ(nameOf(current), "Bye");

    model.reset([this](const std::function<void(NodeId, std::uint32_t)>& visit) { tree.forEachNode(visit); });
    EXPECT_FALSE(current->isValid());
    EXPECT_EQ(face()->focusChild(), nullptr);
}

}  // namespace

// Collapsing a node above the current one makes the collapsed node current and selected: the
// keys, the buttons and a screen reader then act on a node that is shown, not on a hidden one.
TEST_F(DialogTreeAccessibleTest, CollapsingAboveTheCurrentRowMakesTheCollapsedNodeCurrent) {
    const QModelIndex hi = model.index(0, 0, model.indexOf(hello));
    view.setCurrentIndex(hi);
    view.collapse(model.indexOf(hello));
    EXPECT_EQ(view.currentIndex(), model.indexOf(hello));
    EXPECT_TRUE(view.selectionModel()->isSelected(model.indexOf(hello)));
    EXPECT_EQ(nameOf(face()->focusChild()), "Hello");

    // A collapse elsewhere leaves the current row alone.
    view.expand(model.indexOf(hello));
    view.setCurrentIndex(model.indexOf(bye));
    view.collapse(model.indexOf(hello));
    EXPECT_EQ(view.currentIndex(), model.indexOf(bye));
}
