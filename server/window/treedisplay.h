#pragma once

#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogtree.h"

class QTreeWidget;
class QTreeWidgetItem;

// Shows a DialogTree in a QTreeWidget. Each item carries its node's NodeId (data(0, Qt::UserRole))
// and an id → item index finds the item of a node, so learned nodes, edits and deletions reach
// the right item however the flat indexes shift. Texts are shown as plain text.
class TreeDisplay {
public:
    // What the display needs of one node, copied under the server lock.
    struct Node {
        NodeId id;
        std::uint32_t level;
        std::string text;
    };

    explicit TreeDisplay(QTreeWidget* view);

    // Copies the tree for rebuild(); call it under the server lock, then build without it.
    static std::vector<Node> snapshot(const DialogTree& tree);
    // Replaces every item by the snapshot's nodes, built detached and inserted in one go.
    void rebuild(const std::vector<Node>& nodes);

    // Appends a node's item as the last child of its parent's item (a top-level item without a
    // parent). A node already shown, or whose parent item is gone, is ignored.
    void addNode(NodeId id, std::optional<NodeId> parent, const std::string& text);
    // Removes the item and everything below it.
    void removeItem(QTreeWidgetItem* item);
    // Shows a node's stored text without it counting as an in-place edit.
    void showText(QTreeWidgetItem* item, const std::string& text);

    // Expands node 0 (the first top-level item) and all its descendants.
    void expandFirst();

    QTreeWidgetItem* item(NodeId id) const;
    std::size_t itemCount() const { return static_cast<std::size_t>(m_items.size()); }
    // The node the item stands for.
    static NodeId nodeId(const QTreeWidgetItem* item);
    // The node of the selected item, if one is selected.
    std::optional<NodeId> selectedNode() const;

    static QString displayText(const std::string& text);

private:
    QTreeWidgetItem* makeItem(NodeId id, const std::string& text);

    QTreeWidget* m_view;
    QHash<NodeId, QTreeWidgetItem*> m_items;
};
