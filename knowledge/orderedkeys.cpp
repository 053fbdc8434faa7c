/*
 * Keeps sorted 64-bit keys in a row of sorted blocks, with m_lasts finding a block by value and
 * the Fenwick tree m_counts finding one by rank. insert and erase change one block and one Fenwick
 * path, unless a block splits or empties; then rebuildCounts remakes both side arrays.
 */
#include "orderedkeys.h"

#include <algorithm>
#include <iterator>

namespace {

// A full block splits into two halves; the move inside a block stays within two kilobytes.
constexpr std::size_t BlockLimit = 256;

}  // namespace

// Once the first test fails, the last block's last key is at least key, so lower_bound never
// returns the end; a key above all goes to the last block.
std::size_t OrderedKeys::blockFor(std::uint64_t key) const {
    // Most keys are larger than every key so far (new questions go last), so look there first.
    if (m_lasts.back() < key) {
        return m_lasts.size() - 1;
    }
    return static_cast<std::size_t>(std::lower_bound(m_lasts.begin(), m_lasts.end(), key) - m_lasts.begin());
}

void OrderedKeys::addToCount(std::size_t block, std::ptrdiff_t delta) {
    // i & (~i + 1) is the lowest set bit of i, so adding it climbs to each Fenwick node covering
    // the block: block 2 starts at i = 3, then 4, 8, 16 while below size.
    for (std::size_t i = block + 1; i < m_counts.size(); i += i & (~i + 1)) {
        m_counts[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_counts[i]) + delta);
    }
}

void OrderedKeys::rebuildCounts() {
    m_lasts.resize(m_blocks.size());
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        m_lasts[b] = m_blocks[b].back();
    }
    m_counts.assign(m_blocks.size() + 1, 0);
    // One pass: each node, its own range complete, adds its total into the parent at i plus its
    // lowest bit.
    for (std::size_t i = 1; i < m_counts.size(); ++i) {
        m_counts[i] += m_blocks[i - 1].size();
        const std::size_t up = i + (i & (~i + 1));
        if (up < m_counts.size()) {
            m_counts[up] += m_counts[i];
        }
    }
}

void OrderedKeys::insert(std::uint64_t key) {
    ++m_size;
    if (m_blocks.empty()) {
        m_blocks.push_back({key});
        rebuildCounts();
        return;
    }
    const std::size_t b = blockFor(key);
    std::vector<std::uint64_t>& block = m_blocks[b];
    block.insert(std::lower_bound(block.begin(), block.end(), key), key);
    m_lasts[b] = block.back();
    if (block.size() < BlockLimit) {
        addToCount(b, 1);
        return;
    }
    const auto half = static_cast<std::ptrdiff_t>(block.size() / 2);
    std::vector<std::uint64_t> upper(block.begin() + half, block.end());
    block.erase(block.begin() + half, block.end());
    block.shrink_to_fit();
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    rebuildCounts();
}

void OrderedKeys::erase(std::uint64_t key) {
    const std::size_t b = blockFor(key);
    std::vector<std::uint64_t>& block = m_blocks[b];
    block.erase(std::lower_bound(block.begin(), block.end(), key));
    --m_size;
    if (!block.empty()) {
        m_lasts[b] = block.back();
        addToCount(b, -1);
        return;
    }
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b));
    rebuildCounts();
}

std::uint64_t OrderedKeys::at(std::size_t rank) const {
    // Descend the Fenwick tree to the block in which rank falls.
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 < m_counts.size()) {
        step *= 2;
    }
    // Block sizes 3 and 5 give m_counts {0, 3, 8}; rank 4 tries node 2 (8, too many), then node 1
    // (3), so it lands in block 1 at index 1.
    for (; step > 0; step /= 2) {
        if (position + step < m_counts.size() && m_counts[position + step] <= rank) {
            position += step;
            rank -= m_counts[position];
        }
    }
    return m_blocks[position][rank];
}

void OrderedKeys::assign(std::vector<std::uint64_t> keys) {
    if (!std::is_sorted(keys.begin(), keys.end())) {
        std::sort(keys.begin(), keys.end());
    }
    clear();
    constexpr std::size_t Fill = BlockLimit * 3 / 4;
    m_blocks.reserve((keys.size() + Fill - 1) / Fill);
    for (std::size_t first = 0; first < keys.size(); first += Fill) {
        const auto from = keys.begin() + static_cast<std::ptrdiff_t>(first);
        m_blocks.emplace_back(from, from + static_cast<std::ptrdiff_t>(std::min(Fill, keys.size() - first)));
    }
    m_size = keys.size();
    rebuildCounts();
}

void OrderedKeys::clear() {
    m_blocks.clear();
    m_lasts.clear();
    m_counts.clear();
    m_size = 0;
}
