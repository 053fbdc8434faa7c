/*
 * Exposes a DialogTreeView to assistive technology: a factory installed once gives each such view
 * a DialogTreeAccessible, whose children are the rows shown, each a DialogTreeItem keyed by node
 * id. An item looks up its row and model index afresh on every query, through the view's rowOf and
 * the model's indexOf, so it reports nothing once its node is hidden or the view's reset count has
 * moved on. The accessible maps node ids to the registry ids of the items it made, drops them all
 * after a reset and sweeps out hidden nodes' items when the map grows. The static notifiers turn
 * the view's current, expanded and selection changes into events addressed by row.
 */
#include "dialogtreeaccessible.h"

#include <QItemSelection>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "dialogtreemodel.h"
#include "dialogtreeview.h"

namespace {

// Items kept before the first sweep for those whose node is no longer shown.
constexpr std::size_t FirstSweep = 1024;

// actionNames offers this name and doAction compares against it, so the name a client is shown is
// the one it is answered to.
QString expandName() {
    return QStringLiteral("Expand");
}

QString collapseName() {
    return QStringLiteral("Collapse");
}

// One row of the tree, by the node it shows: it stays this node's item while rows above it come
// and go, and is no longer valid once the node is not shown (or the view's rows were reset).
class DialogTreeItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Takes the view's reset count at creation; row() compares against it, so an item made before
    // a reset stays invalid even when its node id is shown again afterwards.
    DialogTreeItem(DialogTreeView* view, NodeId id) : m_view(view), m_id(id), m_resets(view->resetCount()) {}

    NodeId id() const { return m_id; }
    const DialogTreeView* view() const { return m_view; }

    // None when the view is destroyed, was reset since this item was made, or rowOf finds the node
    // not shown.
    std::optional<std::size_t> row() const {
        if (m_view.isNull() || m_view->resetCount() != m_resets) {
            return std::nullopt;
        }
        return m_view->rowOf(m_id);
    }

    QModelIndex index() const {
        if (!row()) {
            return {};
        }
        // The index comes from the model by node id, not by row, so it follows the node while rows
        // above it come and go; a view whose model is not a DialogTreeModel gives an invalid
        // index.
        const auto* const model = qobject_cast<const DialogTreeModel*>(m_view->model());
        return model != nullptr ? model->indexOf(m_id) : QModelIndex();
    }

    bool isValid() const override { return index().isValid(); }
    // The item has no QObject of its own; parent() leads back to the view's interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view.isNull() ? nullptr : m_view->window()->windowHandle(); }

    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const QModelIndex shown = index();
        if (!shown.isValid()) {
            return {};
        }
        switch (t) {
            case QAccessible::Name:
                return name(shown);
            case QAccessible::Description: {
                // The tooltip repeats the text and adds a line about the node (who taught it):
                // only that line describes the item.
                const QString tip = shown.data(Qt::ToolTipRole).toString();
                const QString own = name(shown);
                if (tip == own) {
                    return {};
                }
                // The name is cut off the front: name "Hello" with tooltip "Hello\nnote" gives
                // "note"; a tooltip that does not begin with the name and a newline comes back
                // whole; an equal one gives nothing.
                return tip.startsWith(own + QLatin1Char('\n')) ? tip.mid(own.size() + 1) : tip;
            }
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QModelIndex shown = index();
        if (!shown.isValid()) {
            return {};
        }
        const QRect place = m_view->visualRect(shown);
        // visualRect is in viewport coordinates, so its corner is mapped to the screen, where
        // rect() must be.
        return QRect(m_view->viewport()->mapToGlobal(place.topLeft()), place.size());
    }

    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QAccessible::State state() const override {
        QAccessible::State state;
        const QModelIndex shown = index();
        if (!shown.isValid()) {
            state.invalid = true;
            return state;
        }
        const Qt::ItemFlags flags = shown.flags();
        state.focusable = true;
        state.selectable = (flags & Qt::ItemIsSelectable) != 0;
        state.disabled = (flags & Qt::ItemIsEnabled) == 0;
        state.selected = m_view->selectionModel() != nullptr && m_view->selectionModel()->isSelected(shown);
        state.focused = shown == m_view->currentIndex() && m_view->hasFocus();
        // Only a row with children reports expandable, expanded and collapsed; a leaf sets none of
        // the three.
        if (shown.model()->rowCount(shown) > 0) {
            state.expandable = true;
            state.expanded = m_view->isExpanded(shown);
            state.collapsed = !state.expanded;
        }
        // A row scrolled out of the viewport is still an item; it is only marked invisible and
        // offscreen.
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(shown))) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        const QModelIndex shown = index();
        if (!shown.isValid()) {
            return {};
        }
        QStringList names{setFocusAction()};
        if (shown.model()->rowCount(shown) > 0) {
            // Set-focus comes first; rows with children then add the toggle and whichever of
            // Expand or Collapse their state allows.
            names << toggleAction() << (m_view->isExpanded(shown) ? collapseName() : expandName());
        }
        return names;
    }

    void doAction(const QString& action) override {
        const QModelIndex shown = index();
        if (!shown.isValid()) {
            return;
        }
        if (action == setFocusAction()) {
            m_view->setCurrentIndex(shown);
            m_view->setFocus(Qt::OtherFocusReason);
        } else if (action == expandName() || (action == toggleAction() && !m_view->isExpanded(shown))) {
            m_view->expand(shown);
        } else if (action == collapseName() || action == toggleAction()) {
            m_view->collapse(shown);
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // An empty accessible text falls back to the display text.
    static QString name(const QModelIndex& index) {
        const QString own = index.data(Qt::AccessibleTextRole).toString();
        return own.isEmpty() ? index.data(Qt::DisplayRole).toString() : own;
    }

    QPointer<DialogTreeView> m_view;
    NodeId m_id;
    std::uint64_t m_resets;
};

// Only objects named DialogTreeView that also cast to it get this interface; every other object
// gets nullptr, so Qt looks elsewhere for its interface.
QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("DialogTreeView")) {
        if (auto* const view = qobject_cast<DialogTreeView*>(object)) {
            return new DialogTreeAccessible(view);
        }
    }
    return nullptr;
}

// Sends an event about the row that shows index, when it is shown.
void announce(DialogTreeView& view, const QModelIndex& index, QAccessibleEvent&& event) {
    // A node that rowOf does not find among the shown rows sends no event at all.
    if (const std::optional<std::size_t> row = view.rowOf(index)) {
        event.setChild(static_cast<int>(*row));
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace

DialogTreeAccessible::DialogTreeAccessible(DialogTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree), m_resets(view->resetCount()) {}

DialogTreeAccessible::~DialogTreeAccessible() {
    dropItems();
}

void DialogTreeAccessible::install() {
    // The function-local static runs the lambda once, so the factory is installed a single time
    // however often install is called.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    (void)installed;
}

void DialogTreeAccessible::currentMoved(DialogTreeView& view, const QModelIndex& current) {
    if (QAccessible::isActive() && view.hasFocus()) {
        announce(view, current, QAccessibleEvent(&view, QAccessible::Focus));
    }
}

void DialogTreeAccessible::expandedChanged(DialogTreeView& view, const QModelIndex& index) {
    if (QAccessible::isActive()) {
        // Both flags go in the change mask, since one expand or collapse changes both states.
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        announce(view, index, QAccessibleStateChangeEvent(&view, changed));
    }
}

void DialogTreeAccessible::selectionMoved(DialogTreeView& view, const QItemSelection& selected,
                                          const QItemSelection& deselected) {
    // As a tree view tells it: the first item selected and the first one deselected, without a
    // walk over a selection of any size.
    if (!QAccessible::isActive()) {
        return;
    }
    if (!selected.isEmpty()) {
        // Only the top-left cell of the first range is announced.
        announce(view, selected.constFirst().topLeft(), QAccessibleEvent(&view, QAccessible::SelectionAdd));
    }
    if (!deselected.isEmpty()) {
        announce(view, deselected.constFirst().topLeft(),
                 QAccessibleEvent(&view, QAccessible::SelectionRemove));
    }
}

DialogTreeView* DialogTreeAccessible::view() const {
    return static_cast<DialogTreeView*>(widget());
}

int DialogTreeAccessible::childCount() const {
    // Child indexes run from zero to this count less one, in display order, matching child() and
    // nodeAtRow.
    return static_cast<int>(view()->visibleRowCount());
}

QAccessibleInterface* DialogTreeAccessible::child(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= view()->visibleRowCount()) {
        return nullptr;
    }
    return itemFor(view()->nodeAtRow(static_cast<std::size_t>(index)));
}

int DialogTreeAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Interfaces not made here, and items of another view, have no index among these children.
    const auto* const item = dynamic_cast<const DialogTreeItem*>(child);
    if (item == nullptr || item->view() != view()) {
        return -1;
    }
    const std::optional<std::size_t> row = item->row();
    return row ? static_cast<int>(*row) : -1;
}

QAccessibleInterface* DialogTreeAccessible::childAt(int x, int y) const {
    // childAt gets screen coordinates; a point outside the viewport, such as on a scroll bar, has
    // no child.
    const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!view()->viewport()->rect().contains(point)) {
        return nullptr;
    }
    const std::optional<std::size_t> row = view()->rowOf(view()->indexAt(point));
    return row ? itemFor(view()->nodeAtRow(*row)) : nullptr;
}

QAccessibleInterface* DialogTreeAccessible::focusChild() const {
    const std::optional<std::size_t> row = view()->rowOf(view()->currentIndex());
    return row ? itemFor(view()->nodeAtRow(*row)) : nullptr;
}

QAccessibleInterface* DialogTreeAccessible::itemFor(NodeId id) const {
    // Runs first, so an entry made before a reset is never handed out again.
    dropItemsAfterReset();
    if (const auto found = m_items.find(id); found != m_items.end()) {
        // When the registry no longer has an item under the stored id, the entry is erased and a
        // new item made.
        if (QAccessibleInterface* const item = QAccessible::accessibleInterface(found->second)) {
            return item;
        }
        m_items.erase(found);
    }
    // The sweep runs before the new item goes in, so the node asked for is never swept in the same
    // call.
    dropHiddenItemsWhenMany();
    // Qt's registry owns the item from here on.
    auto* const item = new DialogTreeItem(view(), id);
    // The map keeps registry ids rather than pointers, so an item deleted through the registry
    // shows up as a failed lookup instead of a dangling pointer.
    m_items.emplace(id, QAccessible::registerAccessibleInterface(item));
    return item;
}

void DialogTreeAccessible::dropItemsAfterReset() const {
    // Compares with the count seen last, then stores the new one, so one reset drops the items
    // once.
    if (view()->resetCount() != m_resets) {
        dropItems();
        m_resets = view()->resetCount();
    }
}

void DialogTreeAccessible::dropHiddenItemsWhenMany() const {
    // The sweep waits until the map reaches the larger of the last threshold and 1024: a sweep
    // leaving 600 items sets the next at 1200; one leaving 100 sets 200, so the next still waits
    // for 1024.
    if (m_items.size() < std::max(m_sweepAbove, FirstSweep)) {
        return;
    }
    for (auto item = m_items.begin(); item != m_items.end();) {
        if (!view()->rowOf(item->first)) {
            // Deleted from the registry as well as the map, so the item's interface is gone too.
            QAccessible::deleteAccessibleInterface(item->second);
            item = m_items.erase(item);
        } else {
            ++item;
        }
    }
    m_sweepAbove = 2 * m_items.size();
}

void DialogTreeAccessible::dropItems() const {
    for (const auto& [id, handle] : m_items) {
        // Also run by the destructor, so no item made for the view stays registered once its
        // accessible is gone.
        QAccessible::deleteAccessibleInterface(handle);
    }
    m_items.clear();
}
