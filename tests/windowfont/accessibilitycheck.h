#pragma once

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

// What assistive technology learns of a window: the names it reads out, the labels that name
// fields, and the order in which Tab walks the controls. The checks look at every widget the
// window has, so controls and pages added later are covered without a change here.
namespace accessibilitycheck {

// The name a screen reader announces for a widget, as Qt's accessibility bridge computes it
// (an explicit accessible name, a button's caption, a field's buddy label, a window's title).
inline QString nameOf(QWidget* widget) {
    QAccessibleInterface* const face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

inline QString describe(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The control a focused widget stands for: a spin box, not the field inside it.
inline QWidget* controlOf(QWidget* widget) {
    if (widget != nullptr && qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr) {
        return widget->parentWidget();
    }
    return widget;
}

// Widgets that Tab can give the focus to, shown or not (a field shown on demand is named too).
inline std::vector<QWidget*> focusable(const QWidget& window) {
    // A widget that hands its focus on (a page control to its tab bar, a spin box to its field)
    // counts through the one that takes it.
    std::vector<QWidget*> found;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QWidget* const control = controlOf(widget);
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr &&
            std::find(found.begin(), found.end(), control) == found.end()) {
            found.push_back(control);
        }
    }
    return found;
}

// One line per fault: the window's name is not its title, a focusable control has no name.
inline std::vector<std::string> unnamed(QWidget& window) {
    std::vector<std::string> found;
    if (nameOf(&window) != window.windowTitle()) {
        found.push_back("the window is named \"" + nameOf(&window).toStdString() + "\"");
    }
    for (QWidget* widget : focusable(window)) {
        if (nameOf(widget).trimmed().isEmpty()) {
            found.push_back(describe(widget).toStdString() + " has no accessible name");
        }
    }
    return found;
}

// The faults of unnamed(), and each label that names no control. Labels in a status bar show a
// value rather than name a control.
inline std::vector<std::string> faults(QWidget& window) {
    std::vector<std::string> found = unnamed(window);
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->buddy() == nullptr && qobject_cast<QStatusBar*>(label->parentWidget()) == nullptr) {
            found.push_back("label \"" + label->text().toStdString() + "\" has no buddy");
        }
    }
    return found;
}

// One line per shown pane (an item view, a text pane) whose focus cannot be seen: the style draws
// no focus for these, so each carries a ring (objectName "FocusRing") shown only while it has
// the focus. The window must be active.
inline std::vector<std::string> unseenFocus(QWidget& window) {
    std::vector<std::string> found;
    const auto ringShown = [](QAbstractScrollArea* pane) {
        auto* const ring = pane->findChild<QWidget*>(QStringLiteral("FocusRing"), Qt::FindDirectChildrenOnly);
        return ring != nullptr && ring->isVisible();
    };
    QAbstractScrollArea* previous = nullptr;
    for (QAbstractScrollArea* pane : window.findChildren<QAbstractScrollArea*>()) {
        if (!pane->isVisible() || (pane->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        pane->setFocus(Qt::TabFocusReason);
        if (!ringShown(pane)) {
            found.push_back(describe(pane).toStdString() + " shows no focus");
        }
        if (previous != nullptr && ringShown(previous)) {
            found.push_back(describe(previous).toStdString() + " still shows the focus it lost");
        }
        previous = pane;
    }
    return found;
}

// The names of the controls Tab visits from first on, in order, until it comes back to first.
inline std::vector<std::string> tabCycle(QWidget* first) {
    first->setFocus(Qt::TabFocusReason);
    std::vector<std::string> cycle;
    QWidget* current = controlOf(QApplication::focusWidget());
    while (current != nullptr && cycle.size() < 64) {
        cycle.push_back(describe(current).toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        current = controlOf(QApplication::focusWidget());
        if (current == first) {
            break;
        }
    }
    return cycle;
}

// The shown, enabled controls that Tab should reach.
inline std::vector<std::string> reachable(const QWidget& window) {
    std::vector<std::string> names;
    for (QWidget* widget : focusable(window)) {
        if (widget->isVisible() && widget->isEnabled()) {
            names.push_back(describe(widget).toStdString());
        }
    }
    return names;
}

}  // namespace accessibilitycheck
