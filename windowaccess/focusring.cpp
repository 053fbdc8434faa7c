/*
 * Draws a ring in the highlight colour along the inside edge of a scroll-area pane while that pane
 * has the focus. Each ring is a child of its pane and filters the pane's focus and resize events.
 * On each of these, follow() fits the ring to the pane, shows it only while the pane has focus,
 * and raises it. addToPanes skips panes that already hold a ring, so a second call adds none.
 */
#include "focusring.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QRegion>

namespace {

// Wide enough to see at a glance, narrow enough to stay on the frame and its first pixel inside.
constexpr int RingWidth = 2;

}  // namespace

FocusRing::FocusRing(QAbstractScrollArea* pane) : QWidget(pane), m_pane(pane) {
    setObjectName(QStringLiteral("FocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    pane->installEventFilter(this);
    follow();
}

void FocusRing::addToPanes(QWidget& window) {
    for (QAbstractScrollArea* const pane : window.findChildren<QAbstractScrollArea*>()) {
        if ((pane->focusPolicy() & Qt::TabFocus) != 0 && pane->findChild<FocusRing*>() == nullptr) {
            new FocusRing(pane);
        }
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pane) {
        switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Resize:
                follow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow() {
    const QRect whole = m_pane->rect();
    setGeometry(whole);
    // For a 100x50 pane the mask keeps the whole rect minus the inner 96x46 rect, so only a
    // 2-pixel border paints.
    setMask(QRegion(whole).subtracted(QRegion(whole.adjusted(RingWidth, RingWidth, -RingWidth, -RingWidth))));
    setVisible(m_pane->hasFocus());
    raise();
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), m_pane->palette().color(QPalette::Active, QPalette::Highlight));
}
