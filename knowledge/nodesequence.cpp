#include "nodesequence.h"

#include <algorithm>

#include "hugepages.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint32_t NoLeaf = UINT32_MAX;

// The first index from `from` on below n whose key equals wanted, or n.
std::size_t scanKeys(const NodeKey* keys, std::size_t from, std::size_t n, NodeKey wanted) {
    std::size_t i = from;
#if defined(__SSE2__)
    // Eight keys a step: compare level and length lane by lane; a key matches where both of its
    // lanes do (a byte mask of 0xFF for the key).
    const __m128i target = _mm_set_epi32(static_cast<int>(wanted.length), static_cast<int>(wanted.level),
                                         static_cast<int>(wanted.length), static_cast<int>(wanted.level));
    for (; i + 8 <= n; i += 8) {
        const auto* block = reinterpret_cast<const __m128i*>(keys + i);
        const int m0 = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(block), target));
        const int m1 = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(block + 1), target));
        const int m2 = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(block + 2), target));
        const int m3 = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(block + 3), target));
        const auto both = [](int mask) { return (mask & 0xFF) == 0xFF || (mask & 0xFF00) == 0xFF00; };
        if (both(m0) | both(m1) | both(m2) | both(m3)) {
            break;  // the scalar loop below finds which one
        }
    }
#endif
    for (; i < n; ++i) {
        if (keys[i].level == wanted.level && keys[i].length == wanted.length) {
            return i;
        }
    }
    return n;
}

// The index of id among the n ids, or n.
std::size_t scanIds(const NodeId* ids, std::size_t n, NodeId id) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen ids a step, as one mask of which lanes match.
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(id));
    for (; i + 16 <= n; i += 16) {
        const auto* block = reinterpret_cast<const __m128i*>(ids + i);
        const __m128i m0 = _mm_cmpeq_epi32(_mm_loadu_si128(block), wanted);
        const __m128i m1 = _mm_cmpeq_epi32(_mm_loadu_si128(block + 1), wanted);
        const __m128i m2 = _mm_cmpeq_epi32(_mm_loadu_si128(block + 2), wanted);
        const __m128i m3 = _mm_cmpeq_epi32(_mm_loadu_si128(block + 3), wanted);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) != 0) {
            break;  // the scalar loop below finds which one
        }
    }
#endif
    for (; i < n; ++i) {
        if (ids[i] == id) {
            return i;
        }
    }
    return n;
}

// The index of id among the n ids of a leaf, or n. A file gives ids in pre-order, so in a leaf
// filled from a file a node sits where its id counts from the leaf's first id, moved by the few
// nodes learned or deleted before it since: look there and nearby first, then scan the leaf.
std::size_t findInLeaf(const NodeId* ids, std::size_t n, NodeId id) {
    constexpr std::size_t Near = 16;
    if (n > 0 && id >= ids[0] && id - ids[0] < n) {
        const std::size_t guess = id - ids[0];
        if (ids[guess] == id) {
            return guess;
        }
        const std::size_t from = guess > Near ? guess - Near : 0;
        const std::size_t to = std::min(n, guess + Near + 1);
        for (std::size_t i = from; i < to; ++i) {
            if (ids[i] == id) {
                return i;
            }
        }
    }
    return scanIds(ids, n, id);
}

}  // namespace

std::size_t NodeSequence::LeafStarts::lastAtMost(std::size_t position, std::size_t end) const {
    const std::size_t blocks = (end + Block - 1) / Block;
    const auto after =
        std::upper_bound(m_bases.begin(), m_bases.begin() + static_cast<std::ptrdiff_t>(blocks), position);
    const auto block = static_cast<std::size_t>(after - m_bases.begin()) - 1;
    const std::size_t first = block * Block;
    const std::size_t last = std::min(end, first + Block);
    const std::size_t within = position - m_bases[block];
    const auto found = std::upper_bound(m_offsets.begin() + static_cast<std::ptrdiff_t>(first),
                                        m_offsets.begin() + static_cast<std::ptrdiff_t>(last), within);
    return static_cast<std::size_t>(found - m_offsets.begin()) - 1;
}

void NodeSequence::LeafStarts::add(std::size_t from, std::ptrdiff_t delta) {
    if (from >= size()) {
        return;
    }
    // In unsigned arithmetic a negative delta wraps around and back to the right value.
    std::size_t block = from / Block;
    // The first rank of a block stays at offset 0: a change from there on moves the base.
    if (from % Block != 0) {
        const std::size_t stop = std::min(size(), (block + 1) * Block);
        std::uint32_t* const offsets = m_offsets.data();
        for (std::size_t rank = from; rank < stop; ++rank) {
            offsets[rank] += static_cast<std::uint32_t>(delta);
        }
        ++block;
    }
    std::size_t* const bases = m_bases.data();
    for (std::size_t b = block; b < m_bases.size(); ++b) {
        bases[b] += static_cast<std::size_t>(delta);
    }
}

void NodeSequence::LeafStarts::push_back(std::size_t start) {
    const std::size_t rank = size();
    if (rank % Block == 0) {
        m_bases.push_back(start);
        m_offsets.push_back(0);
    } else {
        m_offsets.push_back(static_cast<std::uint32_t>(start - m_bases[rank / Block]));
    }
}

void NodeSequence::LeafStarts::assign(const std::vector<std::size_t>& starts) {
    m_bases.clear();
    m_offsets.clear();
    for (const std::size_t start : starts) {
        push_back(start);
    }
}

std::vector<std::size_t> NodeSequence::LeafStarts::all() const {
    std::vector<std::size_t> starts(size());
    for (std::size_t rank = 0; rank < starts.size(); ++rank) {
        starts[rank] = (*this)[rank];
    }
    return starts;
}

NodeSequence::NodeSequence(const NodeSequence& other)
    : m_leaves(other.m_leaves),
      m_freeLeaves(other.m_freeLeaves),
      m_order(other.m_order),
      m_rankOf(other.m_rankOf),
      m_starts(other.m_starts),
      m_leafOfId(other.m_leafOfId),
      m_idBase(other.m_idBase),
      m_leafLimit(other.m_leafLimit) {}

NodeSequence& NodeSequence::operator=(const NodeSequence& other) {
    if (this != &other) {
        m_leaves = other.m_leaves;
        m_freeLeaves = other.m_freeLeaves;
        m_order = other.m_order;
        m_rankOf = other.m_rankOf;
        m_starts = other.m_starts;
        m_leafOfId = other.m_leafOfId;
        m_idBase = other.m_idBase;
        m_leafLimit = other.m_leafLimit;
        m_cursor.store(0, std::memory_order_relaxed);
    }
    return *this;
}

std::size_t NodeSequence::findLeaf(std::size_t position) const {
    const std::size_t leaf = m_starts.lastAtMost(position, m_starts.size() - 1);
    m_cursor.store(leaf, std::memory_order_relaxed);
    return leaf;
}

std::uint32_t NodeSequence::newLeaf() {
    if (!m_freeLeaves.empty()) {
        const std::uint32_t leaf = m_freeLeaves.back();
        m_freeLeaves.pop_back();
        return leaf;
    }
    m_leaves.emplace_back();
    m_rankOf.push_back(0);
    return static_cast<std::uint32_t>(m_leaves.size() - 1);
}

void NodeSequence::renumberFrom(std::size_t rank) {
    for (std::size_t r = rank; r < m_order.size(); ++r) {
        m_rankOf[m_order[r]] = static_cast<std::uint32_t>(r);
    }
}

void NodeSequence::insert(std::size_t position, NodeKey key, NodeId id) {
    const std::size_t at = id - m_idBase;
    if (at >= m_leafOfId.size()) {
        m_leafOfId.resize(at + 1, NoLeaf);
    }
    // At the end a new leaf starts once the last one is three quarters full, so a tree read from
    // a file leaves room in every leaf for what is learned later before a leaf must split.
    if (position == size() && (m_order.empty() || m_leaves[m_order.back()].ids.size() >=
                                                      std::max<std::size_t>(1, m_leafLimit * 3 / 4))) {
        const std::uint32_t leaf = newLeaf();
        m_rankOf[leaf] = static_cast<std::uint32_t>(m_order.size());
        m_order.push_back(leaf);
        m_starts.push_back(m_starts.back());
    }
    const std::size_t rank = position == size() ? m_order.size() - 1 : leafAt(position);
    Leaf& leaf = m_leaves[m_order[rank]];
    const auto offset = static_cast<std::ptrdiff_t>(position - m_starts[rank]);
    leaf.keys.insert(leaf.keys.begin() + offset, key);
    leaf.ids.insert(leaf.ids.begin() + offset, id);
    m_leafOfId[at] = m_order[rank];
    m_starts.add(rank + 1, 1);
    if (leaf.ids.size() > m_leafLimit) {
        split(rank);
    }
}

void NodeSequence::append(std::span<const NodeKey> keys, std::span<const NodeId> ids) {
    if (keys.empty()) {
        return;
    }
    const std::size_t highest =
        *std::max_element(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keys.size()));
    if (highest - m_idBase >= m_leafOfId.size()) {
        m_leafOfId.resize(highest - m_idBase + 1, NoLeaf);
    }
    // As insert() at the end: the last leaf takes nodes until it is three quarters full.
    const std::size_t fill = std::max<std::size_t>(1, m_leafLimit * 3 / 4);
    std::size_t done = 0;
    while (done < keys.size()) {
        if (m_order.empty() || m_leaves[m_order.back()].ids.size() >= fill) {
            const std::uint32_t fresh = newLeaf();
            m_rankOf[fresh] = static_cast<std::uint32_t>(m_order.size());
            m_order.push_back(fresh);
            m_starts.push_back(m_starts.back());
            // A leaf filled in one go is filled once: room for exactly what it takes.
            m_leaves[fresh].keys.reserve(fill);
            m_leaves[fresh].ids.reserve(fill);
        }
        const std::uint32_t number = m_order.back();
        Leaf& leaf = m_leaves[number];
        const std::size_t take = std::min(keys.size() - done, fill - leaf.ids.size());
        const auto from = static_cast<std::ptrdiff_t>(done);
        const auto to = static_cast<std::ptrdiff_t>(done + take);
        leaf.keys.insert(leaf.keys.end(), keys.begin() + from, keys.begin() + to);
        leaf.ids.insert(leaf.ids.end(), ids.begin() + from, ids.begin() + to);
        for (auto id = ids.begin() + from; id != ids.begin() + to; ++id) {
            m_leafOfId[*id - m_idBase] = number;
        }
        m_starts.add(m_starts.size() - 1, static_cast<std::ptrdiff_t>(take));
        done += take;
    }
}

void NodeSequence::split(std::size_t rank) {
    const std::uint32_t upper = newLeaf();  // may move the leaves, so take references after it
    Leaf& lower = m_leaves[m_order[rank]];
    Leaf& moved = m_leaves[upper];
    const auto half = static_cast<std::ptrdiff_t>(lower.ids.size() / 2);
    moved.keys.assign(lower.keys.begin() + half, lower.keys.end());
    moved.ids.assign(lower.ids.begin() + half, lower.ids.end());
    lower.keys.erase(lower.keys.begin() + half, lower.keys.end());
    lower.ids.erase(lower.ids.begin() + half, lower.ids.end());
    for (const NodeId id : moved.ids) {
        m_leafOfId[id - m_idBase] = upper;
    }
    const auto next = static_cast<std::ptrdiff_t>(rank) + 1;
    m_order.insert(m_order.begin() + next, upper);
    std::vector<std::size_t> starts = m_starts.all();
    starts.insert(starts.begin() + next, starts[rank] + lower.ids.size());
    m_starts.assign(starts);
    renumberFrom(rank + 1);
}

void NodeSequence::erase(std::size_t first, std::size_t end) {
    if (first >= end) {
        return;
    }
    const std::size_t firstRank = leafAt(first);
    // rank counts the leaves that stay; oldRank, every leaf passed, is also the entry of the
    // starts that belongs to the leaf at rank until emptied leaves' entries are dropped.
    std::size_t rank = firstRank;
    std::size_t oldRank = firstRank;
    std::vector<std::size_t> emptied;
    auto offset = static_cast<std::ptrdiff_t>(first - m_starts[rank]);
    std::size_t left = end - first;
    while (left > 0) {
        const std::uint32_t number = m_order[rank];
        Leaf& leaf = m_leaves[number];
        const std::size_t take = std::min(left, leaf.ids.size() - static_cast<std::size_t>(offset));
        const auto stop = offset + static_cast<std::ptrdiff_t>(take);
        leaf.keys.erase(leaf.keys.begin() + offset, leaf.keys.begin() + stop);
        leaf.ids.erase(leaf.ids.begin() + offset, leaf.ids.begin() + stop);
        // Every later leaf now starts take nodes earlier.
        m_starts.add(oldRank + 1, -static_cast<std::ptrdiff_t>(take));
        left -= take;
        offset = 0;
        if (leaf.ids.empty()) {
            leaf = Leaf{};
            m_freeLeaves.push_back(number);
            m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(rank));
            emptied.push_back(oldRank);
        } else {
            ++rank;
        }
        ++oldRank;
    }
    const std::size_t dropped = emptied.size();
    if (dropped > 0) {
        // An emptied leaf's entry equals the next one, so dropping it moves no other start.
        const std::vector<std::size_t> starts = m_starts.all();
        std::vector<std::size_t> kept;
        kept.reserve(starts.size() - dropped);
        std::size_t next = 0;
        for (std::size_t entry = 0; entry < starts.size(); ++entry) {
            if (next < dropped && emptied[next] == entry) {
                ++next;
            } else {
                kept.push_back(starts[entry]);
            }
        }
        m_starts.assign(kept);
        renumberFrom(firstRank);
    }
}

std::optional<std::size_t> NodeSequence::find(NodeId id) const {
    if (id < m_idBase || id - m_idBase >= m_leafOfId.size()) {
        return std::nullopt;
    }
    const std::uint32_t number = m_leafOfId[id - m_idBase];
    if (number == NoLeaf) {
        return std::nullopt;
    }
    const Leaf& leaf = m_leaves[number];
    const std::size_t at = findInLeaf(leaf.ids.data(), leaf.ids.size(), id);
    if (at == leaf.ids.size()) {
        return std::nullopt;
    }
    // Whoever asks for a node's position is about to read or change the node there.
    const std::size_t rank = m_rankOf[number];
    m_cursor.store(rank, std::memory_order_relaxed);
    return m_starts[rank] + at;
}

std::size_t NodeSequence::findKey(std::size_t from, NodeKey wanted) const {
    if (from >= size()) {
        return size();
    }
    for (std::size_t rank = findLeaf(from); rank < m_order.size(); ++rank) {
        const Leaf& leaf = m_leaves[m_order[rank]];
        const std::size_t start = from > m_starts[rank] ? from - m_starts[rank] : 0;
        const std::size_t found = scanKeys(leaf.keys.data(), start, leaf.keys.size(), wanted);
        if (found < leaf.keys.size()) {
            return m_starts[rank] + found;
        }
    }
    return size();
}

void NodeSequence::reserveIds(std::size_t ids) {
    m_leafOfId.reserve(ids);
    hugepages::adviseReserved(m_leafOfId);
}

void NodeSequence::copyTo(std::vector<NodeKey>& keys, std::vector<NodeId>& ids) const {
    keys.clear();
    ids.clear();
    for (const std::uint32_t number : m_order) {
        const Leaf& leaf = m_leaves[number];
        keys.insert(keys.end(), leaf.keys.begin(), leaf.keys.end());
        ids.insert(ids.end(), leaf.ids.begin(), leaf.ids.end());
    }
}

void NodeSequence::clear(NodeId idBase) {
    m_leaves.clear();
    m_freeLeaves.clear();
    m_order.clear();
    m_rankOf.clear();
    m_starts.assign({0});
    m_leafOfId.clear();
    m_idBase = idBase;
    m_cursor.store(0, std::memory_order_relaxed);
}
