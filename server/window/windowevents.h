#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialogtreemodel.h"
#include "serverevents.h"

// The window's side of ServerEvents. Connection threads only append to a queue under a small
// mutex and, when the queue was empty, post one queued call to the window thread; that call takes
// the whole queue and hands it over in one batch. So a connection thread never waits for the
// window and never touches a widget, and a burst of thousands of lines costs one repaint.
class WindowEvents : public ServerEvents {
public:
    // A node's place is all the display needs: it reads the texts of the rows it shows itself.
    using AddedNode = DialogTreeModel::Added;

    // Everything reported since the last batch, in the order reported.
    struct Batch {
        std::vector<std::string> logLines;
        std::optional<int> clientCount;
        std::vector<AddedNode> nodes;
    };

    // context is the window: the queued call runs on its thread and is dropped with it.
    WindowEvents(QObject* context, std::function<void(Batch)> apply);

    void logLine(const std::string& line) override;
    void clientCount(int count) override;
    void nodeAdded(NodeId id, std::optional<NodeId> parent, const std::string& text) override;

    // Applies whatever is queued right now; the window calls it when it needs its display current
    // before going on (e.g. right after an editor command appended a node).
    void flush();

private:
    // Called with m_mutex held; posts the call that applies the queue if none is pending.
    void scheduleLocked();

    QObject* m_context;
    std::function<void(Batch)> m_apply;
    std::mutex m_mutex;
    Batch m_pending;
    bool m_scheduled = false;
};
