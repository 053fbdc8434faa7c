#pragma once

#include <optional>
#include <string>

#include "dialogtree.h"

// What the server core reports to its window. Implementations are called from any thread, with
// the server's lock held, in the order of the changes they report; they must not block and must
// not call back into the core. The window's implementation queues them for the window thread.
class ServerEvents {
public:
    virtual ~ServerEvents() = default;

    // A complete timestamped log line (time text, then a text that begins with ": ").
    virtual void logLine(const std::string& line) = 0;
    // The new client count, for "Clients: <count>".
    virtual void clientCount(int count) = 0;
    // A node appended to the dialog tree: its id and its parent's id (nullopt for a top-level
    // node). It is the parent's last child at the time of the report.
    virtual void nodeAdded(NodeId id, std::optional<NodeId> parent) = 0;
    // A node removed from the dialog tree with everything beneath it, by an operator's command
    // that did not come from the window itself.
    virtual void nodeRemoved(NodeId) {}
};

// Drops every report: for running the core where nothing shows it (benchmarks, tests of a peer).
class SilentServerEvents final : public ServerEvents {
public:
    void logLine(const std::string&) override {}
    void clientCount(int) override {}
    void nodeAdded(NodeId, std::optional<NodeId>) override {}
};
