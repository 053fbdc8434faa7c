/*
 * Shows a DialogTreeModel as one flat sequence of shown rows (m_rows), each holding a node id and
 * a key with its depth, so painting, hit tests and scrolling work by row number. Expanded state is
 * a flag per id, stored from m_base (the model's first id) and dropped on every reset. Expanding,
 * collapsing and the model's insert and remove signals splice rows into or out of the sequence,
 * and any change of more than RebuildAbove rows away from its end rebuilds it in one pass instead.
 * Geometry updates during bursts of inserted or removed rows are deferred by a single-shot timer
 * and flushed before scrolling. Painting reads the texts of the rows on screen in one go.
 */
#include "dialogtreeview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <functional>

#include "dialogtreeaccessible.h"

namespace {

// Rows shown or hidden at once beyond which the whole sequence is rebuilt in one pass rather
// than changed row by row in the middle.
constexpr std::size_t RebuildAbove = 4096;
// Rows handed to the sequence in one go when it is rebuilt.
constexpr std::size_t Chunk = 4096;

// Calls visit(key, id, index) for the rows shown below parent, in display order: its children and,
// below every expanded one, theirs. Until visit returns false. Without recursion, as a file can
// bring a chain of nodes of any depth.
template <typename Expanded, typename Visit>
void forEachShown(const DialogTreeModel& model, const QModelIndex& parent, std::uint32_t depth,
                  Expanded expanded, Visit visit) {
    // One level of the walk: the parent whose children are visited, the next row to visit, its row
    // count read once when pushed, and the depth its children get.
    struct Frame {
        QModelIndex parent;
        int next;
        int count;
        std::uint32_t depth;
    };
    // The walk starts with parent's children at the given depth; parent itself is not visited.
    std::vector<Frame> stack{{parent, 0, model.rowCount(parent), depth}};
    while (!stack.empty()) {
        // frame is only used before the push_back below, which may move the stack's elements.
        Frame& frame = stack.back();
        if (frame.next >= frame.count) {
            stack.pop_back();
            continue;
        }
        // next advances before the visit, so once a pushed child's frame runs out this frame
        // resumes at the following sibling: pre-order, each subtree before the next sibling.
        const QModelIndex child = model.index(frame.next++, 0, frame.parent);
        const std::uint32_t level = frame.depth;
        const NodeId id = DialogTreeModel::nodeId(child);
        if (!visit(NodeKey{level, 0}, id, child)) {
            return;
        }
        // Only an expanded child with at least one child gets a frame; an empty one would only be
        // popped again.
        if (expanded(id)) {
            const int count = model.rowCount(child);
            if (count > 0) {
                stack.push_back(Frame{child, 0, count, level + 1});
            }
        }
    }
}

}  // namespace

// Rows are selected whole, there is no horizontal scrolling, and per-item scrolling makes the
// vertical scroll bar's value the number of the first row shown. The timer runs the deferred
// updateGeometries that rowsChangedAt schedules.
DialogTreeView::DialogTreeView(QWidget* parent) : QAbstractItemView(parent) {
    DialogTreeAccessible::install();
    setSelectionBehavior(SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerItem);
    m_geometryTimer.setSingleShot(true);
    connect(&m_geometryTimer, &QTimer::timeout, this, &DialogTreeView::updateGeometries);
}

DialogTreeView::~DialogTreeView() = default;

// A model that is not a DialogTreeModel becomes null here and the view shows nothing; m_model is
// set first because the reset the base call triggers reads it.
void DialogTreeView::setModel(QAbstractItemModel* model) {
    // The item view resets the view for the new model.
    m_model = qobject_cast<DialogTreeModel*>(model);
    QAbstractItemView::setModel(m_model);
}

void DialogTreeView::setIndentation(int pixels) {
    m_indentation = pixels;
    viewport()->update();
    updateGeometries();
}

// An id below m_base or past the end of the flags counts as collapsed; with m_base 100, id 99 is
// false.
bool DialogTreeView::expandedFlag(NodeId id) const {
    return id >= m_base && id - m_base < m_expanded.size() && m_expanded[id - m_base];
}

// The flags only grow when a flag is set, as a cleared flag past the end already reads as false;
// an id below m_base has no flag to set.
void DialogTreeView::setExpandedFlag(NodeId id, bool expanded) {
    if (id < m_base) {
        return;
    }
    if (id - m_base >= m_expanded.size()) {
        if (!expanded) {
            return;
        }
        m_expanded.resize(id - m_base + 1, false);
    }
    m_expanded[id - m_base] = expanded;
}

// An id below m_base is from before the last reset and has no row; any other is looked up in the
// row sequence, which has no row for a node under a collapsed ancestor.
std::optional<std::size_t> DialogTreeView::rowOf(NodeId id) const {
    if (id < m_base) {
        return std::nullopt;
    }
    return m_rows.find(id);
}

// An invalid index or one of another model has no row.
std::optional<std::size_t> DialogTreeView::rowOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_model) {
        return std::nullopt;
    }
    return rowOf(DialogTreeModel::nodeId(index));
}

// A row past the end gives an invalid index.
QModelIndex DialogTreeView::indexOfRow(std::size_t row) const {
    return row < m_rows.size() ? m_model->indexOf(m_rows.id(row)) : QModelIndex();
}

// Cached until m_rowHeight is zeroed by a reset or a font or style change. All rows take one
// height: the delegate's hint for the first top-level item, at least the font's height and never
// below 1, so every division by it is safe.
int DialogTreeView::rowHeight() const {
    if (m_rowHeight <= 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex sample =
            m_model != nullptr && m_model->rowCount() > 0 ? m_model->index(0, 0) : QModelIndex();
        const int hinted =
            sample.isValid() ? itemDelegateForIndex(sample)->sizeHint(option, sample).height() : 0;
        m_rowHeight = std::max({hinted, fontMetrics().height(), 1});
    }
    return m_rowHeight;
}

int DialogTreeView::topRow() const {
    return verticalScrollBar()->value();
}

// At least one, so page steps stay positive in a viewport shorter than a row; a 95 pixel viewport
// with 20 pixel rows fits 4.
int DialogTreeView::rowsThatFit() const {
    return std::max(1, viewport()->height() / rowHeight());
}

bool DialogTreeView::isExpanded(const QModelIndex& index) const {
    return index.isValid() && index.model() == m_model && expandedFlag(DialogTreeModel::nodeId(index));
}

// Returns one past the last shown row of the node's subtree, for example 10 when row 5's last
// shown descendant is at row 9, relying on a subtree's rows lying together. It stays at row + 1
// when the node is collapsed or childless.
std::size_t DialogTreeView::subtreeEnd(std::size_t row) const {
    // The last shown row below the node is its last child's, or that child's last shown row when
    // it is expanded, and so on down.
    QModelIndex index = indexOfRow(row);
    std::size_t end = row + 1;
    for (;;) {
        const NodeId id = DialogTreeModel::nodeId(index);
        const int children = m_model->rowCount(index);
        if (!expandedFlag(id) || children == 0) {
            return end;
        }
        index = m_model->index(children - 1, 0, index);
        const std::optional<std::size_t> last = rowOf(DialogTreeModel::nodeId(index));
        if (!last) {
            return end;
        }
        end = *last + 1;
    }
}

// Walks the whole tree from the top level and appends the shown rows Chunk at a time, so the
// buffers stay bounded for a tree of any size.
void DialogTreeView::rebuildRows() {
    m_rows.clear(m_base);
    if (m_model == nullptr) {
        return;
    }
    std::vector<NodeKey> keys;
    std::vector<NodeId> ids;
    keys.reserve(Chunk);
    ids.reserve(Chunk);
    forEachShown(
        *m_model, QModelIndex(), 0, [this](NodeId id) { return expandedFlag(id); },
        [&](NodeKey key, NodeId id, const QModelIndex&) {
            keys.push_back(key);
            ids.push_back(id);
            if (keys.size() == Chunk) {
                m_rows.append(keys, ids);
                keys.clear();
                ids.clear();
            }
            return true;
        });
    // The last, partial chunk, which may be empty.
    m_rows.append(keys, ids);
}

// Inserts the shown descendants of a just-expanded row right after it; they must not already be in
// the sequence.
void DialogTreeView::showBelow(std::size_t row) {
    const QModelIndex index = indexOfRow(row);
    const std::uint32_t depth = m_rows.key(row).level + 1;
    std::vector<NodeKey> keys;
    std::vector<NodeId> ids;
    bool few = true;
    forEachShown(
        *m_model, index, depth, [this](NodeId id) { return expandedFlag(id); },
        [&](NodeKey key, NodeId id, const QModelIndex&) {
            keys.push_back(key);
            ids.push_back(id);
            // The walk stops once more than RebuildAbove rows are gathered; the full rebuild then
            // already includes this subtree, as its flag is set. With 5000 descendants it stops at
            // the 4097th.
            few = keys.size() <= RebuildAbove;
            return few;
        });
    if (!few) {
        rebuildRows();
        return;
    }
    // Below the last row the rows are appended in one go rather than inserted.
    if (row + 1 == m_rows.size()) {
        m_rows.append(keys, ids);
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        m_rows.insert(row + 1 + i, keys[i], ids[i]);
    }
}

void DialogTreeView::rowsChanged() {
    updateGeometries();
    viewport()->update();
}

// A deferred update runs at least IntervalMs after the last one: 30 ms after it, the timer waits
// 70 ms; after 100 ms or more, or before any update, it fires at once. A running timer is left as
// it is, so a burst of changes costs one update.
void DialogTreeView::rowsChangedAt(std::size_t position) {
    constexpr qint64 IntervalMs = 100;
    if (!m_geometryTimer.isActive()) {
        const qint64 since = m_sinceGeometry.isValid() ? m_sinceGeometry.elapsed() : IntervalMs;
        m_geometryTimer.start(static_cast<int>(std::max<qint64>(0, IntervalMs - since)));
    }
    // Rows above the viewport's bottom move what is shown; a parent on screen may get its arrow.
    if (position <= static_cast<std::size_t>(topRow() + rowsThatFit())) {
        viewport()->update();
    }
}

// Runs a pending deferred update now, so the scroll bar's range matches the rows before a scroll.
void DialogTreeView::settleGeometry() {
    if (m_geometryTimer.isActive()) {
        m_geometryTimer.stop();
        updateGeometries();
    }
}

// The flag is set even for a node with no row, so it shows expanded once its ancestors open; rows
// change only when the node is shown, while expanded is emitted either way.
void DialogTreeView::expand(const QModelIndex& index) {
    if (!index.isValid() || index.model() != m_model || (m_model->flags(index) & Qt::ItemNeverHasChildren) ||
        isExpanded(index)) {
        return;
    }
    setExpandedFlag(DialogTreeModel::nodeId(index), true);
    if (const std::optional<std::size_t> row = rowOf(index)) {
        showBelow(*row);
        rowsChanged();
        DialogTreeAccessible::expandedChanged(*this, index);
    }
    emit expanded(index);
}

void DialogTreeView::collapse(const QModelIndex& index) {
    if (!isExpanded(index)) {
        return;
    }
    // Whether the current row lies strictly inside the subtree must be found before its rows are
    // erased.
    bool currentHidden = false;
    if (const std::optional<std::size_t> row = rowOf(index)) {
        const std::size_t end = subtreeEnd(*row);
        const std::optional<std::size_t> current = rowOf(currentIndex());
        currentHidden = current && *current > *row && *current < end;
        m_rows.erase(*row + 1, end);
    }
    // The flag is cleared only after subtreeEnd, which needs it set to reach the descendants.
    setExpandedFlag(DialogTreeModel::nodeId(index), false);
    rowsChanged();
    // The current node went out of sight with the rows below: the collapsed node takes its place,
    // so the keys and the buttons act on a node that is shown.
    if (currentHidden && selectionModel() != nullptr) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    DialogTreeAccessible::expandedChanged(*this, index);
    emit collapsed(index);
}

void DialogTreeView::toggle(const QModelIndex& index) {
    if (isExpanded(index)) {
        collapse(index);
    } else {
        expand(index);
    }
}

// Only sets flags, walking every descendant whatever its flag, and leaves leaves unflagged; the
// caller changes the rows. m_model must not be null.
void DialogTreeView::markExpanded(const QModelIndex& index) {
    // As a tree view expands a whole subtree: every node in it that has children now.
    if (m_model->rowCount(index) == 0) {
        return;
    }
    setExpandedFlag(DialogTreeModel::nodeId(index), true);
    forEachShown(
        *m_model, index, 0, [](NodeId) { return true; },
        [&](NodeKey, NodeId id, const QModelIndex& child) {
            if (m_model->rowCount(child) > 0) {
                setExpandedFlag(id, true);
            }
            return true;
        });
}

// The subtree's shown rows are erased and then shown again in full, which showBelow may do by a
// rebuild; a node with no row only gets its flags.
void DialogTreeView::expandRecursively(const QModelIndex& index) {
    if (!index.isValid() || index.model() != m_model) {
        return;
    }
    const std::optional<std::size_t> row = rowOf(index);
    if (row) {
        m_rows.erase(*row + 1, subtreeEnd(*row));
    }
    // Read before marking, so accessibility hears of a change only; a childless node is never
    // marked.
    const bool wasExpanded = isExpanded(index);
    markExpanded(index);
    if (row) {
        showBelow(*row);
    }
    rowsChanged();
    if (!wasExpanded && isExpanded(index)) {
        DialogTreeAccessible::expandedChanged(*this, index);
    }
}

// Flags every subtree first and rebuilds once, rather than inserting rows node by node.
void DialogTreeView::expandAll() {
    if (m_model == nullptr) {
        return;
    }
    for (int top = 0; top < m_model->rowCount(); ++top) {
        markExpanded(m_model->index(top, 0));
    }
    rebuildRows();
    rowsChanged();
}

void DialogTreeView::collapseAll() {
    // Dropping all flags collapses every node; the swap also frees their memory.
    std::vector<bool>().swap(m_expanded);
    rebuildRows();
    rowsChanged();
}

// Ids from before a model reset mean nothing, so the flags go, m_base follows the model's first
// id, and the row height is recomputed from the new first item.
void DialogTreeView::reset() {
    QAbstractItemView::reset();
    std::vector<bool>().swap(m_expanded);
    m_base = m_model != nullptr ? m_model->firstId() : 0;
    ++m_resets;
    m_rowHeight = 0;
    rebuildRows();
    rowsChanged();
}

void DialogTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (m_model == nullptr) {
        return;
    }
    const std::optional<std::size_t> parentRow = rowOf(parent);
    // Children of a collapsed or unshown parent add no rows.
    const bool shown = !parent.isValid() || (parentRow && isExpanded(parent));
    if (shown) {
        // New rows go right below the parent, or after the shown subtree of the sibling before the
        // first new one.
        std::size_t position = parent.isValid() ? *parentRow + 1 : 0;
        if (start > 0) {
            if (const std::optional<std::size_t> before = rowOf(m_model->index(start - 1, 0, parent))) {
                position = subtreeEnd(*before);
            }
        }
        const std::uint32_t depth = parent.isValid() ? m_rows.key(*parentRow).level + 1 : 0;
        std::vector<NodeKey> keys;
        std::vector<NodeId> ids;
        for (int row = start; row <= end; ++row) {
            const QModelIndex child = m_model->index(row, 0, parent);
            keys.push_back(NodeKey{depth, 0});
            ids.push_back(DialogTreeModel::nodeId(child));
            // A new child already flagged expanded brings its shown descendants along.
            if (isExpanded(child)) {
                forEachShown(
                    *m_model, child, depth + 1, [this](NodeId id) { return expandedFlag(id); },
                    [&](NodeKey key, NodeId id, const QModelIndex&) {
                        keys.push_back(key);
                        ids.push_back(id);
                        return true;
                    });
            }
        }
        // Appending at the end stays cheap at any size; a large batch elsewhere rebuilds, which
        // includes the new rows as the model has already inserted them.
        if (position == m_rows.size()) {
            m_rows.append(keys, ids);
        } else if (keys.size() > RebuildAbove) {
            rebuildRows();
        } else {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                m_rows.insert(position + i, keys[i], ids[i]);
            }
        }
        // The row above the new ones is included, as it may change its arrow or branch lines.
        rowsChangedAt(position > 0 ? position - 1 : 0);
    } else if (parentRow) {
        // A collapsed parent on screen may just have got its arrow.
        rowsChangedAt(*parentRow);
    }
}

// Runs before the model removes the rows, so their indexes and subtrees can still be read. The
// removed siblings are consecutive, so their rows run from the first one's to the end of the last
// one's shown subtree.
void DialogTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (m_model == nullptr) {
        return;
    }
    const std::optional<std::size_t> first = rowOf(m_model->index(start, 0, parent));
    const std::optional<std::size_t> last = rowOf(m_model->index(end, 0, parent));
    if (first && last) {
        m_rows.erase(*first, subtreeEnd(*last));
        rowsChangedAt(*first > 0 ? *first - 1 : 0);
    } else if (const std::optional<std::size_t> parentRow = rowOf(parent)) {
        rowsChangedAt(*parentRow);
    }
}

void DialogTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // The whole viewport is repainted rather than the changed items' rects.
    viewport()->update();
}

// Stopping the timer keeps a pending deferred update from running again, and the clock
// rowsChangedAt measures restarts. The range lets the last row reach the bottom: 50 rows with 10
// fitting give 0 to 40.
void DialogTreeView::updateGeometries() {
    m_geometryTimer.stop();
    m_sinceGeometry.start();
    const int fit = rowsThatFit();
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(m_rows.size()) - fit));
    verticalScrollBar()->setPageStep(fit);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void DialogTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    DialogTreeAccessible::currentMoved(*this, current);
}

void DialogTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    DialogTreeAccessible::selectionMoved(*this, selected, deselected);
}

// The text starts past level + 1 indentation cells, the last of them the branch arrow: level 2 at
// 20 pixels starts at 60. y is negative or past the viewport for rows off screen.
QRect DialogTreeView::visualRect(const QModelIndex& index) const {
    const std::optional<std::size_t> row = rowOf(index);
    if (!row) {
        return {};
    }
    const int x = static_cast<int>(m_rows.key(*row).level + 1) * m_indentation;
    const int y = (static_cast<int>(*row) - topRow()) * rowHeight();
    return QRect(x, y, std::max(0, viewport()->width() - x), rowHeight());
}

QModelIndex DialogTreeView::indexAt(const QPoint& point) const {
    if (m_model == nullptr || point.y() < 0) {
        return {};
    }
    // A point below the last row gives an invalid index.
    const auto row = static_cast<std::size_t>(topRow() + point.y() / rowHeight());
    return indexOfRow(row);
}

void DialogTreeView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != m_model) {
        return;
    }
    // The pending update is run first so the scroll bar's range is not stale when the value is
    // set.
    settleGeometry();
    // What hides the item is expanded first, from the top down.
    std::vector<QModelIndex> ancestors;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
        ancestors.push_back(up);
    }
    // Outermost ancestor first, so each expand finds a shown row to insert below.
    for (auto up = ancestors.rbegin(); up != ancestors.rend(); ++up) {
        expand(*up);
    }
    const std::optional<std::size_t> found = rowOf(index);
    if (!found) {
        return;
    }
    const int row = static_cast<int>(*found);
    const int top = topRow();
    const int fit = rowsThatFit();
    int wanted = top;
    switch (hint) {
        // Leaves the top alone when the row is already on screen; row 30 with top 10 and 10
        // fitting scrolls to 21.
        case EnsureVisible:
            if (row < top) {
                wanted = row;
            } else if (row >= top + fit) {
                wanted = row - fit + 1;
            }
            break;
        case PositionAtTop:
            wanted = row;
            break;
        case PositionAtBottom:
            wanted = row - fit + 1;
            break;
        case PositionAtCenter:
            wanted = row - fit / 2;
            break;
    }
    // The scroll bar clamps a wanted value outside its range, such as a negative one near the
    // start.
    verticalScrollBar()->setValue(wanted);
}

QModelIndex DialogTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    if (m_model == nullptr || m_rows.size() == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    const std::optional<std::size_t> found = rowOf(current);
    // Without a shown current row, any key moves to the first row.
    if (!found) {
        return indexOfRow(0);
    }
    const std::size_t row = *found;
    const std::size_t last = m_rows.size() - 1;
    const auto page = static_cast<std::size_t>(rowsThatFit());
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            return indexOfRow(row > 0 ? row - 1 : row);
        case MoveDown:
        case MoveNext:
            return indexOfRow(std::min(row + 1, last));
        case MovePageUp:
            return indexOfRow(row > page ? row - page : 0);
        case MovePageDown:
            return indexOfRow(std::min(row + page, last));
        case MoveHome:
            return indexOfRow(0);
        case MoveEnd:
            return indexOfRow(last);
        // Left collapses an expanded node with children, otherwise moves to its parent, staying
        // put at the top level.
        case MoveLeft:
            if (isExpanded(current) && m_model->rowCount(current) > 0) {
                collapse(current);
                return current;
            }
            return current.parent().isValid() ? current.parent() : current;
        // Right expands a collapsed node with children and, on an expanded one, moves to the next
        // row, its first child.
        case MoveRight:
            if (m_model->rowCount(current) > 0) {
                if (!isExpanded(current)) {
                    expand(current);
                    return current;
                }
                return indexOfRow(std::min(row + 1, last));
            }
            return current;
    }
    return current;
}

int DialogTreeView::horizontalOffset() const {
    return 0;
}

int DialogTreeView::verticalOffset() const {
    return topRow() * rowHeight();
}

bool DialogTreeView::isIndexHidden(const QModelIndex&) const {
    return false;
}

// rect is in viewport pixels; the rows from its top to its bottom edge, clamped to the sequence,
// are selected: top 5 and bottom 45 with 20 pixel rows and top row 3 select rows 3 to 5.
void DialogTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (m_model == nullptr || selectionModel() == nullptr) {
        return;
    }
    const QRect area = rect.normalized();
    const int height = rowHeight();
    const long first = std::max<long>(0, topRow() + area.top() / height);
    const long last = std::min<long>(static_cast<long>(m_rows.size()) - 1, topRow() + area.bottom() / height);
    QItemSelection selection;
    for (long row = first; row <= last; ++row) {
        const QModelIndex index = indexOfRow(static_cast<std::size_t>(row));
        selection.select(index, index);
    }
    selectionModel()->select(selection, command);
}

// Each range is drawn from its first row through the last row's shown descendants, clipped to the
// rows on screen plus one.
QRegion DialogTreeView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = topRow();
    const int bottom = top + rowsThatFit() + 1;
    for (const QItemSelectionRange& range : selection) {
        const std::optional<std::size_t> first = rowOf(range.topLeft());
        const std::optional<std::size_t> last = rowOf(range.bottomRight());
        if (!first || !last) {
            continue;
        }
        const int from = std::max(top, static_cast<int>(*first));
        const int to = std::min(bottom, static_cast<int>(subtreeEnd(*last)) - 1);
        if (from <= to) {
            region +=
                QRect(0, (from - top) * rowHeight(), viewport()->width(), (to - from + 1) * rowHeight());
        }
    }
    return region;
}

// The branch area has one cell per level: the item's own cell at its depth, and one cell per
// ancestor to its left.
void DialogTreeView::drawBranches(QPainter& painter, const QRect& rect, const QModelIndex& index,
                                  std::uint32_t depth) const {
    QStyleOption option;
    option.initFrom(this);
    // Only the widget's enabled and active states carry over to the branch indicators.
    const QStyle::State base = option.state & (QStyle::State_Enabled | QStyle::State_Active);
    // The item's own cell: its arrow, and the line on to its next sibling.
    QRect cell(rect.left() + static_cast<int>(depth) * m_indentation, rect.top(), m_indentation,
               rect.height());
    const QModelIndex parent = index.parent();
    QStyle::State state = base | QStyle::State_Item;
    if (index.row() + 1 < m_model->rowCount(parent)) {
        state |= QStyle::State_Sibling;
    }
    if (m_model->rowCount(index) > 0) {
        state |= QStyle::State_Children;
    }
    if (isExpanded(index)) {
        state |= QStyle::State_Open;
    }
    option.rect = cell;
    option.state = state;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, this);
    // The lines through the cells of the ancestors that have siblings below.
    QModelIndex up = parent;
    // Level depth - 1 is the parent's cell; a line runs through an ancestor's cell when it has a
    // next sibling.
    for (int level = static_cast<int>(depth) - 1; level >= 0 && up.isValid(); --level) {
        const QModelIndex above = up.parent();
        option.rect = QRect(rect.left() + level * m_indentation, rect.top(), m_indentation, rect.height());
        option.state =
            base | (up.row() + 1 < m_model->rowCount(above) ? QStyle::State_Sibling : QStyle::State_None);
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, this);
        up = above;
    }
}

void DialogTreeView::paintEvent(QPaintEvent*) {
    if (m_model == nullptr) {
        return;
    }
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const int height = rowHeight();
    const int width = viewport()->width();
    const int top = topRow();
    const QModelIndex current = currentIndex();
    // One row past those that fit fully, so a partly shown last row is painted too.
    const std::size_t end =
        std::min(m_rows.size(), static_cast<std::size_t>(top + viewport()->height() / height + 1));
    // The texts of the rows on screen, read in one go.
    std::vector<NodeId> shown;
    for (std::size_t row = static_cast<std::size_t>(top); row < end; ++row) {
        shown.push_back(m_rows.id(row));
    }
    // Texts are answered from this prefetch until forgetTexts below, after which reads go to the
    // tree again.
    m_model->prefetchTexts(shown);
    for (std::size_t row = static_cast<std::size_t>(top); row < end; ++row) {
        const QModelIndex index = indexOfRow(row);
        const std::uint32_t depth = m_rows.key(row).level;
        const int y = (static_cast<int>(row) - top) * height;
        const int x = static_cast<int>(depth + 1) * m_indentation;
        QStyleOptionViewItem option = base;
        option.rect = QRect(x, y, std::max(0, width - x), height);
        if (selectionModel() != nullptr && selectionModel()->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if (index == current && hasFocus()) {
            option.state |= QStyle::State_HasFocus;
        }
        if (!(m_model->flags(index) & Qt::ItemIsEnabled)) {
            option.state &= ~QStyle::State_Enabled;
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
        drawBranches(painter, QRect(0, y, x, height), index, depth);
    }
    m_model->forgetTexts();
}

// dy comes in rows under per-item scrolling and is scrolled in pixels.
void DialogTreeView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy * rowHeight());
}

// A row's arrow is the indentation cell at its level, left of its text, and only a node with
// children has one.
bool DialogTreeView::onBranch(const QPoint& point, const QModelIndex& index) const {
    const std::optional<std::size_t> row = rowOf(index);
    if (!row || m_model->rowCount(index) == 0) {
        return false;
    }
    const int left = static_cast<int>(m_rows.key(*row).level) * m_indentation;
    return point.x() >= left && point.x() < left + m_indentation;
}

void DialogTreeView::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // A left press on the arrow toggles the node without changing the selection or the current
    // item.
    if (event->button() == Qt::LeftButton && index.isValid() && onBranch(point, index)) {
        toggle(index);
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void DialogTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // The first press of this double click already toggled the node on its arrow; it neither
    // toggles back nor starts an edit.
    if (index.isValid() && onBranch(point, index)) {
        return;
    }
    QAbstractItemView::mouseDoubleClickEvent(event);
    // A double click that edits nothing opens or closes the item, as in a tree view.
    if (state() != EditingState && index.isValid() && index == indexAt(point) &&
        m_model->rowCount(index) > 0) {
        toggle(index);
    }
}

void DialogTreeView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Plus, minus and asterisk act on the current node unless an edit is open; other keys go to
    // the base view, which moves through moveCursor.
    if (current.isValid() && state() != EditingState) {
        switch (event->key()) {
            case Qt::Key_Plus:
                expand(current);
                return;
            case Qt::Key_Minus:
                collapse(current);
                return;
            case Qt::Key_Asterisk:
                expandRecursively(current);
                return;
            default:
                break;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

void DialogTreeView::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The row height is recomputed at its next use.
        m_rowHeight = 0;
        updateGeometries();
    }
}
