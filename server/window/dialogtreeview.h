#pragma once

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dialogtreemodel.h"
#include "nodesequence.h"

// A tree view over a DialogTreeModel whose work follows what is on screen, not the size of the
// tree. The rows that expanded nodes make visible are kept as node ids in display order, with
// each row's depth (a NodeSequence: sixteen bytes a row, found by id or by row without a scan),
// and the expanded state is one bit a node. Rows that go in or out change that sequence where
// they are; painting, hit tests and editing read only the rows in the viewport.
//
// It offers what the window's pages use of a tree view: expanding and collapsing (also all at
// once or a whole subtree, by key, by double click where nothing is edited, by the arrows), the
// indentation, scrolling to an item (expanding what hides it), and everything the item view
// gives: selection, the current item, in-place editing, tooltips. Rows all have one height, and
// a text wider than the view is cut short as a tree view cuts it. Assistive technology reads it
// as a tree of its shown rows (DialogTreeAccessible).
class DialogTreeView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit DialogTreeView(QWidget* parent = nullptr);
    ~DialogTreeView() override;

    // The model must be a DialogTreeModel (other models are not shown).
    void setModel(QAbstractItemModel* model) override;

    int indentation() const { return m_indentation; }
    void setIndentation(int pixels);

    bool isExpanded(const QModelIndex& index) const;
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);
    // Expands the item and everything below it that has children.
    void expandRecursively(const QModelIndex& index);
    void expandAll();
    void collapseAll();

    // The number of rows shown (the visible nodes), and the node on a row.
    std::size_t visibleRowCount() const { return m_rows.size(); }
    NodeId nodeAtRow(std::size_t row) const { return m_rows.id(row); }
    // The row a shown node is on, or nullopt when it is not shown (a collapsed ancestor).
    std::optional<std::size_t> rowOf(NodeId id) const;
    std::optional<std::size_t> rowOf(const QModelIndex& index) const;
    // Counts the times the rows were made anew from the model, after which a node id may be gone
    // or name another node.
    std::uint64_t resetCount() const { return m_resets; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

    void reset() override;

signals:
    void expanded(const QModelIndex& index);
    void collapsed(const QModelIndex& index);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QModelIndex indexOfRow(std::size_t row) const;
    int rowHeight() const;
    int topRow() const;
    // How many rows fit in the viewport entirely.
    int rowsThatFit() const;
    bool expandedFlag(NodeId id) const;
    void setExpandedFlag(NodeId id, bool expanded);
    // One past the last row of the shown subtree of the node on row.
    std::size_t subtreeEnd(std::size_t row) const;
    // Appends the shown rows below an expanded node (its children, and theirs while expanded).
    void collectShown(const QModelIndex& parent, std::uint32_t depth, std::vector<NodeKey>& keys,
                      std::vector<NodeId>& ids) const;
    // Shows the rows below the node on row, which has just been expanded.
    void showBelow(std::size_t row);
    // Rebuilds the rows from the model and the expanded state.
    void rebuildRows();
    // Sets the expanded state of the item and its descendants that have children.
    void markExpanded(const QModelIndex& index);
    void rowsChanged();
    // After rows came or went at position: the scroll bar is set once for everything that
    // changed meanwhile, at most ten times a second (each change repaints it), and the viewport
    // is repainted only when the change reaches the rows on screen.
    void rowsChangedAt(std::size_t position);
    // Sets the scroll bar now if rows changed since it was last set.
    void settleGeometry();
    // True when the point lies on the arrow of an item with children.
    bool onBranch(const QPoint& point, const QModelIndex& index) const;
    void toggle(const QModelIndex& index);
    void drawBranches(QPainter& painter, const QRect& rect, const QModelIndex& index,
                      std::uint32_t depth) const;

    DialogTreeModel* m_model = nullptr;
    NodeSequence m_rows;
    // Expanded state by node id - m_base.
    std::vector<bool> m_expanded;
    NodeId m_base = 0;
    std::uint64_t m_resets = 0;
    int m_indentation = 20;
    mutable int m_rowHeight = 0;
    QTimer m_geometryTimer;
    QElapsedTimer m_sinceGeometry;
};
