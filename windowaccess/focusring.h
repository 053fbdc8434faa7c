#pragma once

#include <QWidget>

class QAbstractScrollArea;

// A ring in the highlight colour along the inside edge of a pane (an item view, a text pane)
// while the pane has the focus. Styles draw the focus of buttons and fields but not of these
// panes, so a list without entries, or a log whose caret is off screen, would show no focus at
// all. The ring lies over the pane's frame, takes no mouse events and follows the pane's size.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    // Follows pane, which owns it.
    explicit FocusRing(QAbstractScrollArea* pane);

    // Gives every pane of window that Tab can reach a ring of its own.
    static void addToPanes(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QAbstractScrollArea* m_pane;
};
