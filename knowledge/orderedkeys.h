#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A sorted set of 64-bit keys that also answers "the key of rank r", each operation in
// logarithmic time (plus a move of at most one block). The keys lie in sorted blocks of a few
// hundred; a Fenwick tree over the block sizes finds the block that holds a rank.
class OrderedKeys {
public:
    // Adds a key that is not in the set yet.
    void insert(std::uint64_t key);
    // Removes a key that is in the set.
    void erase(std::uint64_t key);
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The key with that many smaller keys before it; rank must be below size().
    std::uint64_t at(std::size_t rank) const;
    // The largest key; the set must not be empty.
    std::uint64_t last() const { return m_lasts.back(); }
    void clear();
    // Replaces the set by these keys, which must be distinct; they are sorted once here, and the
    // blocks are filled three quarters, leaving room for later inserts.
    void assign(std::vector<std::uint64_t> keys);

private:
    // The first block whose last key is not below key, or the last block.
    std::size_t blockFor(std::uint64_t key) const;
    void addToCount(std::size_t block, std::ptrdiff_t delta);
    // Rebuilds the Fenwick tree and the last keys after blocks came or went.
    void rebuildCounts();

    std::vector<std::vector<std::uint64_t>> m_blocks;
    // The last key of each block, side by side, so finding a block reads one small array.
    std::vector<std::uint64_t> m_lasts;
    // Fenwick tree over the sizes of m_blocks (1-based inside).
    std::vector<std::size_t> m_counts;
    std::size_t m_size = 0;
};
