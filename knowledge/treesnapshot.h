#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogtree.h"

// A copy of a tree's nodes, taken in one go so that whoever guards the tree holds its lock only
// for a few block copies; serialising and writing the copy then happens without the lock.
// It reads like the tree (count, level, text by flat index).
//
// Taking it in two steps keeps the time under the lock to the copying alone: prepare() makes the
// buffers ready (allocated and touched, so no page is first faulted in while the lock is held)
// from sizes read under the lock a moment before; copy() then only copies into them.
class TreeSnapshot {
public:
    // How much a copy of the tree needs; cheap enough to read under the lock.
    struct Sizes {
        std::size_t nodes = 0;
        std::size_t offsets = 0;
        std::size_t arena = 0;
    };

    TreeSnapshot() = default;
    // Copies the tree's arrays and its text arena as they are.
    explicit TreeSnapshot(const DialogTree& tree) { copy(tree); }

    static Sizes sizesOf(const DialogTree& tree);
    // Makes room for a tree of these sizes and a little growth, without holding any lock.
    void prepare(const Sizes& sizes);
    // Replaces the copy by the tree as it is now.
    void copy(const DialogTree& tree);

    std::size_t count() const { return m_keys.size(); }
    std::uint32_t level(std::size_t index) const { return m_keys[index].level; }
    NodeId id(std::size_t index) const { return m_ids[index]; }
    std::string_view text(std::size_t index) const {
        return {m_arena.data() + m_offsets[m_ids[index] - m_idBase], m_keys[index].length};
    }
    // The tree's version at the time of the copy.
    std::uint64_t version() const { return m_version; }

private:
    std::vector<NodeKey> m_keys;
    std::vector<NodeId> m_ids;
    std::vector<std::uint64_t> m_offsets;
    std::string m_arena;
    NodeId m_idBase = 0;
    std::uint64_t m_version = 0;
};
