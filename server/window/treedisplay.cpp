#include "treedisplay.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>
#include <algorithm>

TreeDisplay::TreeDisplay(QTreeWidget* view) : m_view(view) {}

std::vector<TreeDisplay::Node> TreeDisplay::snapshot(const DialogTree& tree) {
    std::vector<Node> nodes;
    const std::size_t count = tree.count();
    nodes.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        nodes.push_back(Node{tree.id(index), tree.level(index), std::string(tree.text(index))});
    }
    return nodes;
}

void TreeDisplay::rebuild(const std::vector<Node>& nodes) {
    m_view->setUpdatesEnabled(false);
    m_view->clear();
    m_items.clear();
    m_items.reserve(static_cast<qsizetype>(nodes.size()));

    // Items are made and linked while detached from the view, so no model signal fires per item;
    // each parent then takes its whole list of children at once. In pre-order the parent of a node
    // at level L is the last node met at level L - 1.
    std::vector<QTreeWidgetItem*> items;
    items.reserve(nodes.size());
    std::vector<QList<QTreeWidgetItem*>> children(nodes.size());
    QList<QTreeWidgetItem*> topLevel;
    std::vector<std::size_t> lastAtLevel;
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const Node& node = nodes[index];
        QTreeWidgetItem* const item = makeItem(node.id, node.text);
        items.push_back(item);
        const std::size_t level = std::min<std::size_t>(node.level, lastAtLevel.size());
        if (level == 0) {
            topLevel.append(item);
        } else {
            children[lastAtLevel[level - 1]].append(item);
        }
        lastAtLevel.resize(level + 1);
        lastAtLevel[level] = index;
    }
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (!children[index].isEmpty()) {
            items[index]->addChildren(children[index]);
        }
    }
    m_view->addTopLevelItems(topLevel);
    m_view->setUpdatesEnabled(true);
}

void TreeDisplay::addNode(NodeId id, std::optional<NodeId> parent, const std::string& text) {
    if (m_items.contains(id)) {
        return;
    }
    if (!parent) {
        m_view->addTopLevelItem(makeItem(id, text));
        return;
    }
    QTreeWidgetItem* const parentItem = item(*parent);
    if (parentItem == nullptr) {
        return;
    }
    parentItem->addChild(makeItem(id, text));
}

void TreeDisplay::removeItem(QTreeWidgetItem* item) {
    std::vector<const QTreeWidgetItem*> pending{item};
    while (!pending.empty()) {
        const QTreeWidgetItem* const current = pending.back();
        pending.pop_back();
        m_items.remove(nodeId(current));
        for (int child = 0; child < current->childCount(); ++child) {
            pending.push_back(current->child(child));
        }
    }
    delete item;  // Qt's item ownership: deleting detaches it from its parent and frees its subtree
}

void TreeDisplay::showText(QTreeWidgetItem* item, const std::string& text) {
    const QSignalBlocker blocker(m_view);
    item->setText(0, displayText(text));
}

void TreeDisplay::expandFirst() {
    if (m_view->topLevelItemCount() == 0) {
        return;
    }
    if (m_view->topLevelItemCount() == 1) {
        // With node 0 the only top-level item this is the same, and it lays out in one pass.
        m_view->expandAll();
    } else {
        m_view->expandRecursively(m_view->model()->index(0, 0));
    }
}

QTreeWidgetItem* TreeDisplay::item(NodeId id) const {
    return m_items.value(id, nullptr);
}

NodeId TreeDisplay::nodeId(const QTreeWidgetItem* item) {
    return item->data(0, Qt::UserRole).value<NodeId>();
}

std::optional<NodeId> TreeDisplay::selectedNode() const {
    const QList<QTreeWidgetItem*> selected = m_view->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return nodeId(selected.first());
}

QString TreeDisplay::displayText(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QTreeWidgetItem* TreeDisplay::makeItem(NodeId id, const std::string& text) {
    auto* item = new QTreeWidgetItem(QStringList{displayText(text)});  // owned by its parent or view
    item->setData(0, Qt::UserRole, QVariant::fromValue(id));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    m_items.insert(id, item);
    return item;
}
