#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Puts a plain-text label at its place, sized to its text.
QLabel* addLabel(const QString& text, int left, int top, QWidget* parent);

// Puts a push button with its objectName, caption and geometry.
QPushButton* addButton(const QString& name, const QString& text, const QRect& geometry, QWidget* parent);
