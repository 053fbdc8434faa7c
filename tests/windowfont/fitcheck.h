#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

// Checks that every text-bearing control of a window shows its whole text in the font the window
// really uses. Each control's need must fit inside the control, inside its parent, and must not
// run under another control beside it. The need is the size hint, except where the style's hint
// holds preferences that are no part of the text: a button needs its text plus the style's
// margins (not the preferred 80-pixel width), a field one line of text inside its frame (not the
// preferred extra height).
namespace fitcheck {

inline std::string describe(const QWidget* widget) {
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName();
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    return (name + QStringLiteral(" \"") + text + QStringLiteral("\"")).toStdString();
}

inline QSize need(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        return {text.width() + 2 * (margin + frame), text.height() + 2 * frame};
    }
    const bool field = qobject_cast<const QLineEdit*>(widget) != nullptr;
    if (field || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr) {
        // A line of text inside the frame and the field's own one-pixel margins; a field scrolls
        // its text sideways, a number field needs the width of its longest number and arrows.
        const int frame = widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
        return {field ? 0 : widget->sizeHint().width(), widget->fontMetrics().height() + 2 * frame + 2};
    }
    return widget->sizeHint();
}

inline bool bearsText(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) != nullptr ||
           qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// The faults found, one readable line each; empty when everything fits. Under QT_SCALE_FACTOR
// the window must really be drawn at that scale.
inline std::vector<std::string> misfits(const QWidget& window, const QString& expectedFace) {
    std::vector<std::string> faults;
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    if (!scale.isEmpty() && window.devicePixelRatioF() != scale.toDouble()) {
        faults.push_back("the window is drawn at scale " + std::to_string(window.devicePixelRatioF()) +
                         ", not " + scale.toStdString());
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // Line edits inside spin boxes are checked as part of their box.
        if (!bearsText(widget) || !widget->isVisibleTo(&window) ||
            qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        const std::string name = describe(widget);
        const QString face = QFontInfo(widget->font()).family();
        if (face != expectedFace) {
            faults.push_back(name + " is shown in " + face.toStdString());
        }
        const QSize wanted = need(widget);
        if (wanted.width() > widget->width() || wanted.height() > widget->height()) {
            faults.push_back(name + " needs " + std::to_string(wanted.width()) + "x" +
                             std::to_string(wanted.height()) + " but has " + std::to_string(widget->width()) +
                             "x" + std::to_string(widget->height()));
        }
        // Controls placed by a layout (the status bar's panels) are not checked against their siblings.
        if (qobject_cast<QStatusBar*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        const QRect used(widget->pos(), wanted.expandedTo(QSize(1, 1)));
        if (!widget->parentWidget()->rect().contains(used)) {
            faults.push_back(name + " runs out of its parent");
        }
        for (QObject* child : widget->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling != nullptr && sibling != widget && sibling->isVisibleTo(&window) &&
                sibling->geometry().intersects(used)) {
                faults.push_back(name + " runs under " + describe(sibling));
            }
        }
    }
    for (const QTabBar* tabs : window.findChildren<QTabBar*>()) {
        for (int tab = 0; tab < tabs->count(); ++tab) {
            if (tabs->fontMetrics().horizontalAdvance(tabs->tabText(tab)) > tabs->tabRect(tab).width()) {
                faults.push_back("tab \"" + tabs->tabText(tab).toStdString() + "\" is cut");
            }
        }
    }
    return faults;
}

}  // namespace fitcheck
