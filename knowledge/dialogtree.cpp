#include "dialogtree.h"

#include <algorithm>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>
#include <utility>

namespace {

bool isLineBreakOrNul(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

bool isIndent(char c) {
    return c == '\t' || c == ' ';
}

}  // namespace

void DialogTree::throwInvalidIndex() {
    throw std::out_of_range("Invalid index");
}

void DialogTree::reserve(std::size_t nodes, std::size_t textBytes) {
    m_keys.reserve(nodes);
    m_ids.reserve(nodes);
    const std::size_t more = nodes > m_keys.size() ? nodes - m_keys.size() : 0;
    m_offsets.reserve(m_offsets.size() + more);
    m_lengths.reserve(m_lengths.size() + more);
    m_arena.reserve(textBytes);
}

NodeId DialogTree::storeText(std::string_view text) {
    m_offsets.push_back(m_arena.size());
    m_lengths.push_back(static_cast<std::uint32_t>(text.size()));
    m_arena.append(text);
    return m_nextId++;
}

void DialogTree::pushNode(std::string_view text, std::uint32_t level) {
    ++m_version;
    // The parent of a node appended at the end is the last node one level up in pre-order.
    const NodeId parent = level >= 1 && level <= 3 ? m_index.lastAt(level) : 0;
    m_keys.push_back(Key{level, static_cast<std::uint32_t>(text.size())});
    const NodeId id = storeText(text);
    m_ids.push_back(id);
    m_index.nodeAdded(id, level, parent, text);
}

void DialogTree::compactIfWasteful() {
    if (m_waste < (std::size_t{1} << 20) || m_waste < m_arena.size() / 2) {
        return;
    }
    std::string arena;
    arena.reserve(m_arena.size() - m_waste);
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        std::uint64_t& offset = m_offsets[m_ids[i] - m_idBase];
        const std::uint64_t moved = arena.size();
        arena.append(m_arena, offset, m_keys[i].length);
        offset = moved;
    }
    m_arena.swap(arena);
    m_waste = 0;
}

std::size_t DialogTree::nextQuestionOfLength(std::size_t from, std::size_t length) const {
    const std::size_t n = m_keys.size();
    if (length > UINT32_MAX) {
        return n;
    }
    const Key* const keys = m_keys.data();
    const auto wanted = static_cast<std::uint32_t>(length);
    std::size_t i = from;
#if defined(__SSE2__)
    // Eight keys a step: compare level and length lane by lane; a key matches where both of its
    // lanes do (a byte mask of 0xFF for the key).
    const __m128i target = _mm_set_epi32(static_cast<int>(wanted), 1, static_cast<int>(wanted), 1);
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
        if (keys[i].level == 1 && keys[i].length == wanted) {
            return i;
        }
    }
    return n;
}

std::size_t DialogTree::subtreeEnd(std::size_t index) const {
    const std::uint32_t own = m_keys[checked(index)].level;
    std::size_t end = index + 1;
    while (end < m_keys.size() && m_keys[end].level > own) {
        ++end;
    }
    return end;
}

std::optional<std::size_t> DialogTree::parent(std::size_t index) const {
    const std::uint32_t own = m_keys[checked(index)].level;
    if (own == 0) {
        return std::nullopt;
    }
    // In pre-order the parent is the nearest node before this one that lies one level higher.
    std::size_t i = index;
    while (m_keys[--i].level != own - 1) {
    }
    return i;
}

std::size_t DialogTree::siblingIndex(std::size_t index) const {
    const std::uint32_t own = m_keys[checked(index)].level;
    std::size_t siblings = 0;
    for (std::size_t i = index; i-- > 0;) {
        if (m_keys[i].level < own) {
            break;
        }
        if (m_keys[i].level == own) {
            ++siblings;
        }
    }
    return siblings;
}

std::optional<std::string_view> DialogTree::textOf(NodeId id) const {
    if (id < m_idBase || id - m_idBase >= m_lengths.size()) {
        return std::nullopt;
    }
    const std::uint32_t length = m_lengths[id - m_idBase];
    if (length == DeadLength) {
        return std::nullopt;
    }
    return std::string_view(m_arena.data() + m_offsets[id - m_idBase], length);
}

std::optional<std::size_t> DialogTree::indexOf(NodeId id) const {
    const auto found = std::find(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - m_ids.begin());
}

void DialogTree::setText(std::size_t index, std::string text) {
    checked(index);
    text = storableText(std::move(text));
    if (text == this->text(index)) {
        return;
    }
    ++m_version;
    m_waste += m_keys[index].length;
    const NodeId id = m_ids[index];
    m_offsets[id - m_idBase] = m_arena.size();
    m_lengths[id - m_idBase] = static_cast<std::uint32_t>(text.size());
    m_arena.append(text);
    m_keys[index].length = static_cast<std::uint32_t>(text.size());
    if (m_keys[index].level == 1) {
        m_index.questionTextChanged(id, text);
    }
    compactIfWasteful();
}

std::size_t DialogTree::appendChild(std::optional<std::size_t> parent, std::string text) {
    std::size_t position = m_keys.size();
    std::uint32_t level = 0;
    NodeId parentId = 0;
    if (parent) {
        position = subtreeEnd(*parent);
        level = m_keys[*parent].level + 1;
        parentId = m_ids[*parent];
    }
    text = storableText(std::move(text));
    ++m_version;
    const auto at = static_cast<std::ptrdiff_t>(position);
    m_keys.insert(m_keys.begin() + at, Key{level, static_cast<std::uint32_t>(text.size())});
    const NodeId id = storeText(text);
    m_ids.insert(m_ids.begin() + at, id);
    m_index.nodeAdded(id, level, parentId, text);
    if (m_observer) {
        m_observer(*this, position);
    }
    return position;
}

std::size_t DialogTree::appendChildOf(NodeId parent, std::string text) {
    const std::optional<std::size_t> index = indexOf(parent);
    if (!index) {
        throwInvalidIndex();
    }
    return appendChild(*index, std::move(text));
}

std::size_t DialogTree::appendLast(std::uint32_t level, std::string text) {
    const std::uint32_t deepest = m_keys.empty() ? 0 : m_keys.back().level + 1;
    if (level > deepest) {
        throw std::invalid_argument("Invalid level");
    }
    if (!isStorableText(text)) {
        text = storableText(std::move(text));
    }
    pushNode(std::move(text), level);
    return m_keys.size() - 1;
}

void DialogTree::remove(std::size_t index) {
    const auto first = static_cast<std::ptrdiff_t>(index);
    const auto last = static_cast<std::ptrdiff_t>(subtreeEnd(index));
    ++m_version;
    forgetInIndex(index, static_cast<std::size_t>(last));
    for (auto at = first; at != last; ++at) {
        m_waste += m_keys[static_cast<std::size_t>(at)].length;
        m_lengths[m_ids[static_cast<std::size_t>(at)] - m_idBase] = DeadLength;
    }
    m_keys.erase(m_keys.begin() + first, m_keys.begin() + last);
    m_ids.erase(m_ids.begin() + first, m_ids.begin() + last);
    compactIfWasteful();
}

void DialogTree::forgetInIndex(std::size_t first, std::size_t end) {
    const NodeId id = m_ids[first];
    switch (m_keys[first].level) {
        case 0:
            for (std::size_t i = first + 1; i < end; ++i) {
                if (m_keys[i].level == 1) {
                    m_index.questionRemoved(m_ids[i]);
                }
            }
            m_index.rootRemoved(id);
            break;
        case 1:
            m_index.questionRemoved(id);
            break;
        case 2:
            m_index.answerRemoved(id);
            break;
        case 3:
            m_index.answerLostChild(m_ids[*parent(first)]);
            break;
        default:
            break;
    }
}

void DialogTree::clear() {
    ++m_version;
    m_keys.clear();
    m_ids.clear();
    m_offsets.clear();
    m_lengths.clear();
    m_arena.clear();
    m_idBase = m_nextId;
    m_index.clear(m_idBase);
    m_waste = 0;
}

void DialogTree::setAppendObserver(std::function<void(const DialogTree&, std::size_t)> observer) {
    m_observer = std::move(observer);
}

std::string storableText(std::string text) {
    std::replace_if(text.begin(), text.end(), isLineBreakOrNul, ' ');
    const auto firstKept = std::find_if_not(text.begin(), text.end(), isIndent);
    text.erase(text.begin(), firstKept);
    return text;
}

bool isStorableText(std::string_view text) {
    if (!text.empty() && isIndent(text.front())) {
        return false;
    }
    return std::none_of(text.begin(), text.end(), isLineBreakOrNul);
}
