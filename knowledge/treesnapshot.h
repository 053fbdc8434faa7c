#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogtree.h"

// A copy of a tree's nodes, taken in one go so that whoever guards the tree holds its lock only
// for a few block copies; serialising and writing the copy then happens without the lock.
// It reads like the tree (count, level, text by flat index) and never changes.
class TreeSnapshot {
public:
    TreeSnapshot() = default;
    // Copies the tree's arrays and its text arena as they are.
    explicit TreeSnapshot(const DialogTree& tree);

    std::size_t count() const { return m_keys.size(); }
    std::uint32_t level(std::size_t index) const { return m_keys[index].level; }
    std::string_view text(std::size_t index) const {
        return {m_arena.data() + m_offsets[m_ids[index] - m_idBase], m_keys[index].length};
    }
    // The tree's version at the time of the copy.
    std::uint64_t version() const { return m_version; }

private:
    std::vector<DialogTree::Key> m_keys;
    std::vector<NodeId> m_ids;
    std::vector<std::uint64_t> m_offsets;
    std::string m_arena;
    NodeId m_idBase = 0;
    std::uint64_t m_version = 0;
};
