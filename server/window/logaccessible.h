#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <cstddef>
#include <unordered_map>

class LogView;

// What assistive technology sees of the server log: a read-only list whose items are the log's
// lines, each named by its text as shown, the current line the focused item. An item's
// interface is made the first time it is asked for and kept for the view's life (lines are only
// appended, so an index always means the same line); appending lines does nothing here.
class LogAccessible : public QAccessibleWidget {
public:
    explicit LogAccessible(LogView* view);
    ~LogAccessible() override;

    // Makes Qt ask here for the interface of every LogView; once, whoever calls it first.
    static void install();

    // The list's items are the lines; nothing else of the view (its bars) is an item.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The current line, once the keyboard or the mouse has chosen one.
    QAccessibleInterface* focusChild() const override;
    // Read-only, and its lines can be selected several at a time.
    QAccessible::State state() const override;

private:
    LogView* view() const;

    mutable std::unordered_map<std::size_t, QAccessible::Id> m_items;
};
