/*
 * Gathers events reported from other threads into one Batch under a mutex and hands it to apply on
 * the context's thread. The first event after a flush posts a queued call that starts a
 * single-shot frame timer; its timeout runs flush, which swaps the batch out and clears
 * m_scheduled so the next event schedules again.
 */
#include "windowevents.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

WindowEvents::WindowEvents(QObject* context, std::function<void(Batch)> apply)
    : m_context(context), m_apply(std::move(apply)) {
    m_frame.setSingleShot(true);
    QObject::connect(&m_frame, &QTimer::timeout, [this] { flush(); });
}

void WindowEvents::logLine(const std::string& line) {
    const std::lock_guard lock(m_mutex);
    m_pending.logLines.push_back(line);
    scheduleLocked();
}

void WindowEvents::clientCount(int count) {
    const std::lock_guard lock(m_mutex);
    // Only the latest count is kept; earlier ones in the same batch are overwritten.
    m_pending.clientCount = count;
    scheduleLocked();
}

void WindowEvents::nodeAdded(NodeId id, std::optional<NodeId> parent) {
    const std::lock_guard lock(m_mutex);
    m_pending.nodes.push_back(AddedNode{id, parent});
    scheduleLocked();
}

void WindowEvents::nodeRemoved(NodeId id) {
    const std::lock_guard lock(m_mutex);
    m_pending.removed.push_back(id);
    scheduleLocked();
}

void WindowEvents::flush() {
    m_frame.stop();
    m_sinceLast.start();
    Batch batch;
    {
        const std::lock_guard lock(m_mutex);
        batch = std::exchange(m_pending, Batch{});
        m_scheduled = false;
    }
    // An empty batch is not passed to apply.
    if (batch.logLines.empty() && !batch.clientCount && batch.nodes.empty() && batch.removed.empty()) {
        return;
    }
    m_apply(std::move(batch));
}

void WindowEvents::scheduleLocked() {
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    // The window outlives every reporting thread (it destroys its core, which joins them, before it
    // stops being a QObject), and a call still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(
        m_context, [this] { startFrameTimer(); }, Qt::QueuedConnection);
}

void WindowEvents::startFrameTimer() {
    if (m_frame.isActive()) {
        return;
    }
    // The wait keeps flushes at least FrameMs apart, counted from the last flush; before any flush
    // it is zero.
    const qint64 elapsed = m_sinceLast.isValid() ? m_sinceLast.elapsed() : FrameMs;
    m_frame.start(static_cast<int>(std::max<qint64>(0, FrameMs - elapsed)));
}
