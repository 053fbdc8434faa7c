#pragma once

#include <QAbstractItemModel>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dialogtree.h"

// The dialog tree as an item model, addressed by stable node id. The model keeps only the shape
// of the tree (per node its parent and its children's ids: about sixteen bytes) and reads the
// texts of the rows a view asks for through a callback, so a view shows a tree of any size
// without an item per node. Siblings are only ever appended and ids only grow, so a node's row is
// found by a binary search of its parent's children.
//
// The core's tree is changed by connection threads at any time, while a model may only change on
// its own thread between begin/end signals. So the shape here is the model's own and advances
// only when it is told: a walk over the tree (load), appended nodes (reports of learned nodes,
// applied in batches) and removals (the editor). The core only ever appends a node as the last
// child of its parent, which keeps the two in the same order.
class DialogTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // A node appended to the tree: the last child of its parent (a top-level node without one).
    struct Added {
        NodeId id;
        std::optional<NodeId> parent;
    };
    // Reads a node's current text (nullopt once the node is gone).
    using TextReader = std::function<std::optional<std::string>(NodeId)>;
    // Reads the current texts of several nodes at once, in their order (nullopt for a node that
    // is gone): the texts of the rows a view paints, under one hold of whatever guards the tree.
    using TextsReader = std::function<std::vector<std::optional<std::string>>(const std::vector<NodeId>&)>;
    // Stores the text typed in place for a node and gives back the text as stored (nullopt when
    // the node is gone).
    using TextWriter = std::function<std::optional<std::string>(NodeId, std::string)>;

    DialogTreeModel(TextReader read, TextWriter write, QObject* parent = nullptr);

    // A line about a node for its tooltip, below its text (who taught it); empty for none.
    using NoteReader = std::function<QString(NodeId)>;
    void setNoteReader(NoteReader read) { m_note = std::move(read); }

    // Calls its argument as visit(id, level) for every node of a tree in pre-order.
    using Walk = std::function<void(const std::function<void(NodeId, std::uint32_t)>&)>;
    // Replaces the whole shape by the tree's that walk visits (a model reset); the walk is made
    // once, so it can read the tree under its lock without a copy of it. Room is made for
    // expectedNodes nodes at once, so a large tree does not grow the model step by step.
    void reset(const Walk& walk, std::size_t expectedNodes = 0);
    // Appends the nodes in order. Siblings that arrive together are inserted as one run of rows;
    // a node already shown, or whose parent is not shown, is skipped (with its descendants).
    void append(const std::vector<Added>& nodes);
    // Removes a node and everything below it; an unknown id is ignored.
    void remove(NodeId id);
    // Tells views that a node's text changed.
    void textChanged(NodeId id);

    // Lets prefetchTexts read all its texts at once; without it, they are read one by one.
    void setTextsReader(TextsReader read);
    // Reads the texts of these nodes together and answers for them from what it read until
    // forgetTexts(): a view calls it before it paints its rows, so painting a screenful holds the
    // tree's lock once rather than once a row.
    void prefetchTexts(const std::vector<NodeId>& ids);
    void forgetTexts();

    bool contains(NodeId id) const;
    // The index of a shown node (invalid for an unknown id).
    QModelIndex indexOf(NodeId id) const;
    // The node an index stands for.
    static NodeId nodeId(const QModelIndex& index) { return static_cast<NodeId>(index.internalId()); }
    // The number of nodes shown.
    std::size_t nodeCount() const { return m_count; }
    // No node shown has a lower id: the ids from the last reset on.
    NodeId firstId() const { return m_base; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static constexpr NodeId Unknown = UINT32_MAX;
    static constexpr NodeId TopLevel = UINT32_MAX - 1;

    static constexpr std::uint32_t NoChildren = UINT32_MAX;

    struct Entry {
        NodeId parent = Unknown;              // Unknown: not shown; TopLevel: no parent
        std::uint32_t children = NoChildren;  // the node's range in m_ranges, once it has had a child
    };
    // Where a node's children's ids lie: m_pool[first, first + count), with room up to
    // first + capacity.
    struct Range {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t capacity = 0;
    };

    const Entry* entry(NodeId id) const;
    Entry& slot(NodeId id);
    // The ids of a parent's children (the top-level nodes for TopLevel), and how many.
    const NodeId* childIds(NodeId parent) const;
    std::size_t childCount(NodeId parent) const;
    // The row of a shown node among its parent's children.
    int rowOf(NodeId id, NodeId parent) const;
    // The range of a parent's children, made when it gets its first child.
    Range& rangeFor(NodeId parent);
    // Appends ids to a parent's children; a full range moves to the end of the pool at twice
    // the size, so appending stays cheap on average.
    void appendChildIds(NodeId parent, const std::vector<NodeId>& ids);
    void eraseChild(NodeId parent, int row);
    QModelIndex parentIndex(NodeId parent) const;
    // Inserts one run of new last children under a shown parent, in one pair of signals.
    void insertRun(NodeId parent, const std::vector<NodeId>& ids);

    TextReader m_read;
    TextWriter m_write;
    TextsReader m_readMany;
    // The texts read ahead for a paint.
    std::unordered_map<NodeId, std::optional<std::string>> m_prefetched;
    NoteReader m_note;
    // Entries by id - m_base; ids below m_base (from before the last reset) are unknown.
    std::vector<Entry> m_entries;
    NodeId m_base = 0;
    std::vector<NodeId> m_topLevel;
    // Every node's children, range by range (one array instead of a list per node).
    std::vector<Range> m_ranges;
    std::vector<NodeId> m_pool;
    std::size_t m_count = 0;
};
