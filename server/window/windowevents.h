#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialogtreemodel.h"
#include "serverevents.h"

// The window's side of ServerEvents. Connection threads only append to a queue under a small
// mutex and, when the queue was empty, post one queued call to the window thread; that call sets
// a timer for the next frame, which takes the whole queue and hands it over in one batch. So a
// connection thread never waits for the window and never touches a widget, and the window takes
// reports at most once a frame however many lines arrive: its work follows the screen's rate,
// not the traffic's.
class WindowEvents : public ServerEvents {
public:
    // A node's place is all the display needs: it reads the texts of the rows it shows itself.
    using AddedNode = DialogTreeModel::Added;

    // Everything reported since the last batch, in the order reported.
    struct Batch {
        std::vector<std::string> logLines;
        std::optional<int> clientCount;
        std::vector<AddedNode> nodes;
        // Nodes removed by a command from outside the window, applied after the additions.
        std::vector<NodeId> removed;
    };

    // The shortest time between two batches: a frame of a 60 Hz screen.
    static constexpr int FrameMs = 16;

    // context is the window: the queued call runs on its thread and is dropped with it. Create
    // it on the window thread.
    WindowEvents(QObject* context, std::function<void(Batch)> apply);

    void logLine(const std::string& line) override;
    void clientCount(int count) override;
    void nodeAdded(NodeId id, std::optional<NodeId> parent) override;
    void nodeRemoved(NodeId id) override;

    // Applies whatever is queued right now; the window calls it when it needs its display current
    // before going on (e.g. right after an editor command appended a node).
    void flush();

private:
    // Called with m_mutex held; posts the call that applies the queue if none is pending.
    void scheduleLocked();
    // Window thread: applies the queue at the next frame.
    void startFrameTimer();

    QObject* m_context;
    QTimer m_frame;             // window thread only
    QElapsedTimer m_sinceLast;  // window thread only: time since the last batch
    std::function<void(Batch)> m_apply;
    std::mutex m_mutex;
    Batch m_pending;
    bool m_scheduled = false;
};
