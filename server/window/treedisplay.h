#pragma once

#include <QElapsedTimer>
#include <QModelIndex>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "dialogtree.h"
#include "dialogtreemodel.h"

class DialogTreeView;

// Shows a DialogTree in a DialogTreeView through a DialogTreeModel: rows by stable node id, texts
// read from the tree for the rows on screen only, so learned nodes, edits and deletions reach the
// right row however the flat indexes shift, at a few dozen bytes per node. Texts are shown as
// plain text.
//
// Learned nodes go in together, at most ten times a second, one run of rows per parent: the
// more arrive meanwhile, the fewer runs per node. The view places each run where it belongs
// without laying out the rest. Anything that reads or changes the display first takes in what is
// queued.
class TreeDisplay {
public:
    using Added = DialogTreeModel::Added;

    // The view takes the model; read and write reach the tree's texts (under its lock).
    TreeDisplay(DialogTreeView* view, DialogTreeModel::TextReader read, DialogTreeModel::TextWriter write);

    // Replaces every row by the nodes the walk visits in pre-order (it is made once, so it can
    // hold the server lock while it reads the tree, without a copy of the shape); expectedNodes
    // is the tree's size, if known.
    void rebuild(const DialogTreeModel::Walk& walk, std::size_t expectedNodes = 0);

    // Queues learned nodes for the next update, when they go in as row insertions, one run of
    // rows per parent; nodes already shown, or whose parent is gone by then, are ignored.
    void addNodes(const std::vector<Added>& nodes);
    void addNode(NodeId id, std::optional<NodeId> parent) { addNodes({Added{id, parent}}); }
    // Puts every queued node into the view now.
    void applyPending();
    // Removes the node's row and everything below it.
    void removeNode(NodeId id);
    // Shows a node's stored text again after the tree changed it.
    void showText(NodeId id);

    // Expands node 0 (the first top-level row) and all its descendants.
    void expandFirst();

    // These answer for the nodes in the view (queued ones not yet).
    bool contains(NodeId id) const { return m_model->contains(id); }
    QModelIndex indexOf(NodeId id) const { return m_model->indexOf(id); }
    std::size_t nodeCount() const { return m_model->nodeCount(); }
    // The node the index stands for.
    static NodeId nodeId(const QModelIndex& index) { return DialogTreeModel::nodeId(index); }
    // Makes the node the selected (and current) one, scrolled into view; false when not shown.
    bool selectNode(NodeId id);
    // The node of the selected row, if one is selected.
    std::optional<NodeId> selectedNode() const;

    DialogTreeModel* model() const { return m_model; }

    // How a stored text, or any text that came from a peer, is shown: bytes in the locale's
    // encoding, as plain text, with every control character made a visible escape, so it always
    // stays one line.
    static QString displayText(std::string_view text);
    // A stored text as an editor gets it: the bytes in the locale's encoding, unescaped, so an
    // edit that changes nothing stores nothing new.
    static QString editText(std::string_view text);

private:
    DialogTreeView* m_view;
    DialogTreeModel* m_model;  // owned by the view
    std::vector<Added> m_pending;
    QTimer m_update;
    QElapsedTimer m_sinceUpdate;
};
