#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using NodeId = std::uint32_t;

// What every scan reads of a node: its level and the length of its text.
struct NodeKey {
    std::uint32_t level;
    std::uint32_t length;
};

// The nodes of a tree in pre-order, addressed by position, as a row of leaves of at most a few
// thousand nodes. An insertion in the middle moves the rest of one leaf and shifts the start of
// each later leaf by one, instead of moving every later node; the cost stays flat as the tree
// grows. Stepping to the next position is constant time: the leaf last used is remembered.
//
// Each node also carries its id, and the sequence knows which leaf holds each id, so the
// position of an id is found without a scan of the whole tree.
class NodeSequence {
public:
    // Large enough that a scan runs through long stretches of memory, small enough that an
    // insertion moves only a few kilobytes.
    static constexpr std::size_t DefaultLeafLimit = 2048;

    // Tests pass a small leaf limit, so that a few nodes already span many leaves.
    explicit NodeSequence(std::size_t leafLimit = DefaultLeafLimit) : m_leafLimit(leafLimit) {}
    NodeSequence(const NodeSequence& other);
    NodeSequence& operator=(const NodeSequence& other);

    std::size_t size() const { return m_starts.back(); }

    // The position must lie below size().
    const NodeKey& key(std::size_t position) const {
        const std::size_t leaf = leafAt(position);
        return m_leaves[m_order[leaf]].keys[position - m_starts[leaf]];
    }
    NodeKey& key(std::size_t position) {
        const std::size_t leaf = leafAt(position);
        return m_leaves[m_order[leaf]].keys[position - m_starts[leaf]];
    }
    NodeId id(std::size_t position) const {
        const std::size_t leaf = leafAt(position);
        return m_leaves[m_order[leaf]].ids[position - m_starts[leaf]];
    }

    // Puts a node before the one at position (at the end for position == size()). Ids must be
    // at least the base given to clear().
    void insert(std::size_t position, NodeKey key, NodeId id);
    // Appends nodes at the end, keys[i] with ids[i] (as many ids as keys). The leaves come out
    // as one insert at the end after another would leave them, at the cost of a copy.
    void append(std::span<const NodeKey> keys, std::span<const NodeId> ids);
    // Removes the nodes at first..end-1.
    void erase(std::size_t first, std::size_t end);
    // The position of a node by id, or nullopt when no node has that id.
    std::optional<std::size_t> find(NodeId id) const;
    // The first position from `from` on of a node with this level and text length, or size().
    std::size_t findKey(std::size_t from, NodeKey wanted) const;
    // Removes every node; ids from idBase on are the only ones to come.
    void clear(NodeId idBase);
    void reserveIds(std::size_t ids);

    // Replaces the contents of both arrays by every node's key and id in pre-order; capacity
    // the arrays already have is reused.
    void copyTo(std::vector<NodeKey>& keys, std::vector<NodeId>& ids) const;

    // Calls visit(key, id) for every node in pre-order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const std::uint32_t leaf : m_order) {
            const Leaf& l = m_leaves[leaf];
            for (std::size_t i = 0; i < l.ids.size(); ++i) {
                visit(l.keys[i], l.ids[i]);
            }
        }
    }

private:
    struct Leaf {
        std::vector<NodeKey> keys;
        std::vector<NodeId> ids;
    };

    // The position of the first node of each leaf by rank, and size() as the last entry, kept in
    // two levels: a block of ranks holds its starts relative to the block's first one. A node
    // added to a leaf moves the rest of its block and the blocks after it, some hundred words at
    // a million nodes, instead of the start of every later leaf.
    class LeafStarts {
    public:
        static constexpr std::size_t Block = 64;

        std::size_t size() const { return m_offsets.size(); }
        std::size_t operator[](std::size_t rank) const { return m_bases[rank / Block] + m_offsets[rank]; }
        std::size_t back() const { return (*this)[size() - 1]; }
        // The rank of the last entry before `end` that is at most position; the first entry must be.
        std::size_t lastAtMost(std::size_t position, std::size_t end) const;
        // Adds delta to every entry from rank `from` on (a negative one must leave none below 0).
        void add(std::size_t from, std::ptrdiff_t delta);
        void push_back(std::size_t start);
        // Replaces every entry.
        void assign(const std::vector<std::size_t>& starts);
        std::vector<std::size_t> all() const;

    private:
        // By block: the start of its first rank; by rank: the start less its block's base.
        std::vector<std::size_t> m_bases{0};
        std::vector<std::uint32_t> m_offsets{0};
    };

    // The rank of the leaf that holds position: the one used last, its successor, or a search.
    std::size_t leafAt(std::size_t position) const {
        std::size_t leaf = m_cursor.load(std::memory_order_relaxed);
        if (leaf + 1 < m_starts.size() && position >= m_starts[leaf] && position < m_starts[leaf + 1]) {
            return leaf;
        }
        return findLeaf(position);
    }
    std::size_t findLeaf(std::size_t position) const;
    std::uint32_t newLeaf();
    void split(std::size_t rank);
    void renumberFrom(std::size_t rank);

    // Leaves by stable number; m_order lists them in pre-order.
    std::vector<Leaf> m_leaves;
    std::vector<std::uint32_t> m_freeLeaves;
    std::vector<std::uint32_t> m_order;
    // By stable number: the leaf's place in m_order, in an array of its own so that renumbering
    // after a split touches a few kilobytes.
    std::vector<std::uint32_t> m_rankOf;
    // m_starts[r] is the position of the first node of the leaf of rank r; the last entry is size().
    LeafStarts m_starts;
    // By id - m_idBase: the stable number of the leaf that holds the node.
    std::vector<std::uint32_t> m_leafOfId;
    NodeId m_idBase = 0;
    std::size_t m_leafLimit;
    // The rank of the leaf used last; only a hint, so readers may race on it harmlessly.
    mutable std::atomic<std::size_t> m_cursor{0};
};
