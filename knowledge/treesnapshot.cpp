#include "treesnapshot.h"

namespace {

// Room for what the tree may gain between reading its sizes and copying it.
std::size_t withGrowth(std::size_t size) {
    return size + size / 16 + 4096;
}

}  // namespace

TreeSnapshot::Sizes TreeSnapshot::sizesOf(const DialogTree& tree) {
    return Sizes{tree.m_nodes.size(), tree.m_offsets.size(), tree.m_arena.size()};
}

void TreeSnapshot::prepare(const Sizes& sizes) {
    // resize() writes every element, which brings the pages in now rather than during copy().
    m_keys.resize(withGrowth(sizes.nodes));
    m_ids.resize(withGrowth(sizes.nodes));
    m_offsets.resize(withGrowth(sizes.offsets));
    m_arena.resize(withGrowth(sizes.arena));
}

void TreeSnapshot::copy(const DialogTree& tree) {
    // assign() reuses the capacity made by prepare() when the tree still fits in it.
    tree.m_nodes.copyTo(m_keys, m_ids);
    m_offsets.assign(tree.m_offsets.begin(), tree.m_offsets.end());
    m_arena.assign(tree.m_arena);
    m_idBase = tree.m_idBase;
    m_version = tree.m_version;
}
