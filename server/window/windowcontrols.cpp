/*
 * Small helpers that create a label or a push button as a child of parent, placed by fixed
 * coordinates.
 */
#include "windowcontrols.h"

#include <QLabel>
#include <QPushButton>

QLabel* addLabel(const QString& text, int left, int top, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a label's text is never taken as rich text.
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* addButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}
