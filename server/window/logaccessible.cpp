/*
 * Exposes each LogView to assistive technology through a factory that Qt consults per object,
 * which gives the view a LogAccessible list. The list's items are LogLineAccessible objects
 * addressed by line index. Each item holds a QPointer to the view, so once the view is gone or the
 * index is past the last line, it reports itself invalid and gives an empty name and rect. The
 * list makes an item on first request, registers it with QAccessible and keeps its id in m_items;
 * the destructor deletes every registered id.
 */
#include "logaccessible.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <optional>

#include "logview.h"

namespace {

// One line of the log, known by its index.
class LogLineAccessible : public QAccessibleInterface {
public:
    LogLineAccessible(LogView* view, std::size_t line) : m_view(view), m_line(line) {}

    std::size_t line() const { return m_line; }
    const LogView* view() const { return m_view.data(); }

    bool isValid() const override { return !m_view.isNull() && m_line < m_view->lineCount(); }
    // A line is not a QObject, so there is none to give.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view.isNull() ? nullptr : m_view->window()->windowHandle(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view.isNull() ? nullptr : QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && isValid() ? m_view->lineText(m_line) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const QRect shown = m_view->lineRect(m_line);
        if (shown.isEmpty()) {
            return {};
        }
        // Line rects are in viewport coordinates, and assistive technology wants screen ones.
        return {m_view->viewport()->mapToGlobal(shown.topLeft()), shown.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.readOnly = true;
        state.selectable = true;
        state.selected = m_view->isLineSelected(m_line);
        state.focusable = true;
        // Focused only when this is the current line and the view itself has keyboard focus.
        state.focused = m_view->currentLine() == m_line && m_view->hasFocus();
        // When the line is scrolled out of sight or the view is hidden, it is reported as
        // invisible and offscreen.
        if (!m_view->isVisible() || m_view->lineRect(m_line).isEmpty()) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

private:
    QPointer<LogView> m_view;
    std::size_t m_line;
};

QAccessibleInterface* makeLogAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("LogView")) {
        if (auto* const view = qobject_cast<LogView*>(object)) {
            return new LogAccessible(view);
        }
    }
    return nullptr;
}

}  // namespace

LogAccessible::LogAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::List) {}

LogAccessible::~LogAccessible() {
    for (const auto& [line, id] : m_items) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

void LogAccessible::install() {
    // A function-local static runs its initializer once, so only the first call installs the
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(makeLogAccessible);
        return true;
    }();
    (void)installed;
}

LogView* LogAccessible::view() const {
    return static_cast<LogView*>(widget());
}

int LogAccessible::childCount() const {
    // Clamped because Qt counts children in int; lines past INT_MAX are not exposed.
    return static_cast<int>(std::min<std::size_t>(view()->lineCount(), INT_MAX));
}

QAccessibleInterface* LogAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) {
        return nullptr;
    }
    const auto line = static_cast<std::size_t>(index);
    const auto found = m_items.find(line);
    if (found != m_items.end()) {
        return QAccessible::accessibleInterface(found->second);
    }
    auto* const item = new LogLineAccessible(view(), line);
    // Registered so later requests get the same object back by its id; the destructor deletes it
    // through that id.
    m_items.emplace(line, QAccessible::registerAccessibleInterface(item));
    return item;
}

int LogAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* const item = dynamic_cast<const LogLineAccessible*>(child);
    // Items of another view, or lines past the end, have no index here.
    if (item == nullptr || item->view() != view() || !item->isValid()) {
        return -1;
    }
    return static_cast<int>(std::min<std::size_t>(item->line(), INT_MAX));
}

QAccessibleInterface* LogAccessible::childAt(int x, int y) const {
    // Qt gives screen coordinates, while the view finds lines by viewport ones.
    const std::optional<std::size_t> line = view()->lineAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return line && *line <= INT_MAX ? child(static_cast<int>(*line)) : nullptr;
}

QAccessibleInterface* LogAccessible::focusChild() const {
    const std::optional<std::size_t> line = view()->currentLine();
    // No current line until one is chosen, and so no focus child.
    return line && *line <= INT_MAX ? child(static_cast<int>(*line)) : nullptr;
}

QAccessible::State LogAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiSelectable = true;
    state.extSelectable = true;
    return state;
}
