#pragma once

#include <QAccessibleWidget>
#include <cstdint>
#include <unordered_map>

#include "dialogtree.h"

class DialogTreeView;
class QItemSelection;
class QModelIndex;

// What assistive technology reads of a DialogTreeView: a tree whose children are the rows shown,
// in display order, each a tree item with its text, its place on screen, its selected, current
// and expanded state, and actions to expand, collapse and make it current. Items are made only
// for the rows asked about and kept by node id, so a row that moves down when a node is inserted
// above it is still the same item; a reset of the model drops them all.
class DialogTreeAccessible : public QAccessibleWidget {
public:
    explicit DialogTreeAccessible(DialogTreeView* view);
    ~DialogTreeAccessible() override;

    // Makes every DialogTreeView read this way; later calls do nothing.
    static void install();

    // Tells assistive technology which row became current while the view has the focus.
    static void currentMoved(DialogTreeView& view, const QModelIndex& current);
    // Tells assistive technology that a shown node was expanded or collapsed.
    static void expandedChanged(DialogTreeView& view, const QModelIndex& index);
    // Tells assistive technology which row was selected and which one no longer is.
    static void selectionMoved(DialogTreeView& view, const QItemSelection& selected,
                               const QItemSelection& deselected);

    // The rows shown, one child each.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The current row; none without a current row.
    QAccessibleInterface* focusChild() const override;

private:
    DialogTreeView* view() const;
    // The item of a shown node, the one made before when there is one.
    QAccessibleInterface* itemFor(NodeId id) const;
    // Forgets the items once the view's rows were reset from the model.
    void dropItemsAfterReset() const;
    // Forgets the items whose node is no longer shown, when they have grown many since last time.
    void dropHiddenItemsWhenMany() const;
    void dropItems() const;

    mutable std::unordered_map<NodeId, QAccessible::Id> m_items;
    mutable std::uint64_t m_resets = 0;
    mutable std::size_t m_sweepAbove = 0;
};
