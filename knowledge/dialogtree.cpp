/*
 * Implements the pre-order dialog tree. NodeSequence holds each node's level, length and id in
 * pre-order, the byte arena holds the texts, and m_offsets and m_lengths map each id to its bytes,
 * while the QuestionIndex is updated beside them. Public changes first make the text storable.
 * They then call a private insert, replace or remove, which bumps m_version and updates the arrays
 * and the index. Finally they notify the observers. apply() replays those private steps without
 * observers. Replaced and removed texts stay in the arena as waste until compactIfWasteful
 * rewrites it.
 */
#include "dialogtree.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#include "hugepages.h"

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
    // nodes is a total, so only the shortfall is reserved: a tree of 10 nodes given reserve(25)
    // reserves 15 more slots. The id arrays grow from their own sizes, because they keep a slot
    // for every id since the last clear, deleted ones included.
    const std::size_t more = nodes > m_nodes.size() ? nodes - m_nodes.size() : 0;
    m_offsets.reserve(m_offsets.size() + more);
    m_lengths.reserve(m_lengths.size() + more);
    m_nodes.reserveIds(m_lengths.size() + more);
    m_arena.reserve(textBytes);
    hugepages::adviseReserved(m_offsets);
    hugepages::adviseReserved(m_lengths);
}

// The slot of id is id - m_idBase only because offsets and lengths get exactly one push per id, in
// id order, from m_idBase on; removeAll keeps this by clearing both and moving the base to
// m_nextId.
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
    const NodeId id = storeText(text);
    m_nodes.insert(m_nodes.size(), NodeKey{level, static_cast<std::uint32_t>(text.size())}, id);
    m_index.nodeAdded(id, level, parent, text);
}

void DialogTree::compactIfWasteful() {
    // Compaction needs both at least 1 MiB of waste and waste of at least half the arena. Waste of
    // 1.5 MiB in a 3 MiB arena compacts; 1.2 MiB in 3 MiB does not.
    if (m_waste < (std::size_t{1} << 20) || m_waste < m_arena.size() / 2) {
        return;
    }
    std::string arena;
    arena.reserve(m_arena.size() - m_waste);
    // Only live nodes are visited, each copying its current text and taking its new offset; a
    // deleted id keeps a stale offset, but its length is DeadLength, so textOf never reads it.
    m_nodes.forEach([&](const NodeKey& key, NodeId id) {
        std::uint64_t& offset = m_offsets[id - m_idBase];
        const std::uint64_t moved = arena.size();
        arena.append(m_arena, offset, key.length);
        offset = moved;
    });
    m_arena.swap(arena);
    m_waste = 0;
}

std::size_t DialogTree::nextQuestionOfLength(std::size_t from, std::size_t length) const {
    // Keys store 32-bit lengths, so a longer length matches nothing and gives count(), the "none"
    // answer.
    if (length > UINT32_MAX) {
        return m_nodes.size();
    }
    return m_nodes.findKey(from, NodeKey{1, static_cast<std::uint32_t>(length)});
}

std::size_t DialogTree::subtreeEnd(std::size_t index) const {
    std::uint32_t own = level(index);
    const NodeId id = m_nodes.id(index);
    std::size_t end = index + 1;
    // The index knows where the subtree of a top-level node or a question ends, so learning
    // under a node with many descendants does not walk past all of them.
    if (own == 0) {
        // A top-level node's subtree ends where the next top-level node starts, or at the end of
        // the tree.
        const std::optional<NodeId> next = m_index.rootAfter(id);
        return next ? *m_nodes.find(*next) : m_nodes.size();
    }
    if (own == 1) {
        const auto answers = m_index.answers(id);
        // Without nodes below its answers, a question's subtree is the question and its answers,
        // side by side.
        if (!m_index.hasDeepAnswers(id)) {
            // Example: a question at index 5 with 3 answers and nothing below them ends at 9.
            return end + answers.size();
        }
        // Otherwise the scan starts after the last answer and, treating the node as level 2, skips
        // that answer's deeper descendants.
        end = *m_nodes.find(answers.back()) + 1;
        own = 2;
    }
    while (end < m_nodes.size() && m_nodes.key(end).level > own) {
        ++end;
    }
    return end;
}

std::optional<std::size_t> DialogTree::parent(std::size_t index) const {
    const std::uint32_t own = level(index);
    if (own == 0) {
        return std::nullopt;
    }
    // The index knows the parents of questions and answers, so the parent of a question among
    // thousands is found without walking back over all the questions before it.
    if (own == 1) {
        return m_nodes.find(m_index.rootOf(m_nodes.id(index)));
    }
    if (own == 2) {
        return m_nodes.find(m_index.questionOf(m_nodes.id(index)));
    }
    // In pre-order the parent is the nearest node before this one that lies one level higher.
    std::size_t i = index;
    // This walk stops because in pre-order a node is always preceded by its parent one level up.
    while (m_nodes.key(--i).level != own - 1) {
    }
    return i;
}

std::size_t DialogTree::siblingIndex(std::size_t index) const {
    const std::uint32_t own = level(index);
    std::size_t siblings = 0;
    // Walks back over deeper nodes, counting equal-level ones until a shallower node (the parent)
    // is met. For levels 0,1,2,2,1, index 4 counts the question at index 1 and gives 1.
    for (std::size_t i = index; i-- > 0;) {
        const std::uint32_t at = m_nodes.key(i).level;
        if (at < own) {
            break;
        }
        if (at == own) {
            ++siblings;
        }
    }
    return siblings;
}

std::optional<std::string_view> DialogTree::textOf(NodeId id) const {
    // Ids below m_idBase predate the last clear; ids past the arrays were never given.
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
    return m_nodes.find(id);
}

void DialogTree::setText(std::size_t index, std::string text) {
    checked(index);
    text = storableText(std::move(text));
    // The observer hears only real changes, with the stored form, so a replay through apply gives
    // the same text.
    if (replaceText(index, text) && m_changeObserver) {
        m_changeObserver(Change{Change::Kind::SetText, index, text});
    }
}

bool DialogTree::replaceText(std::size_t index, std::string_view text) {
    // Unchanged text leaves the version and the waste untouched.
    if (text == this->text(index)) {
        return false;
    }
    ++m_version;
    NodeKey& key = m_nodes.key(index);
    // The old bytes become waste and the new ones go to the arena's end; growing the arena can
    // move it, invalidating earlier text views.
    m_waste += key.length;
    const NodeId id = m_nodes.id(index);
    m_offsets[id - m_idBase] = m_arena.size();
    m_lengths[id - m_idBase] = static_cast<std::uint32_t>(text.size());
    m_arena.append(text);
    key.length = static_cast<std::uint32_t>(text.size());
    // Only question texts are indexed, so only they need telling.
    if (key.level == 1) {
        m_index.questionTextChanged(id, text);
    }
    compactIfWasteful();
    return true;
}

std::size_t DialogTree::appendChild(std::optional<std::size_t> parent, std::string text) {
    text = storableText(std::move(text));
    // The observers get the text already made storable, so the journal replays byte for byte.
    const std::size_t position = insertChild(parent, text);
    if (m_changeObserver) {
        m_changeObserver(Change{Change::Kind::AppendChild, parent.value_or(NoParent), text});
    }
    if (m_observer) {
        // The parent index is still valid after the insertion, because the new node lands after
        // the parent's subtree.
        m_observer(*this, position, parent ? std::optional<NodeId>(m_nodes.id(*parent)) : std::nullopt);
    }
    return position;
}

std::size_t DialogTree::insertChild(std::optional<std::size_t> parent, std::string_view text) {
    std::size_t position = m_nodes.size();
    std::uint32_t level = 0;
    NodeId parentId = 0;
    if (parent) {
        // Inserting at the end of the parent's subtree makes the node its last child.
        position = subtreeEnd(*parent);
        level = m_nodes.key(*parent).level + 1;
        parentId = m_nodes.id(*parent);
    }
    ++m_version;
    const NodeId id = storeText(text);
    m_nodes.insert(position, NodeKey{level, static_cast<std::uint32_t>(text.size())}, id);
    m_index.nodeAdded(id, level, parentId, text);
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
    if (!isStorableText(text)) {
        text = storableText(std::move(text));
    }
    const std::size_t position = insertLast(level, text);
    if (m_changeObserver) {
        m_changeObserver(Change{Change::Kind::AppendLast, level, text});
    }
    return position;
}

std::size_t DialogTree::insertLast(std::uint32_t level, std::string_view text) {
    const std::size_t n = m_nodes.size();
    // Example: when the last node is at level 2, levels 0 to 3 are accepted and 4 throws.
    const std::uint32_t deepest = n == 0 ? 0 : m_nodes.key(n - 1).level + 1;
    if (level > deepest) {
        throw std::invalid_argument("Invalid level");
    }
    pushNode(text, level);
    return n;
}

void DialogTree::remove(std::size_t index) {
    removeSubtree(index);
    if (m_changeObserver) {
        m_changeObserver(Change{Change::Kind::Remove, index, {}});
    }
}

void DialogTree::removeSubtree(std::size_t index) {
    // The subtree end and the index updates are worked out before erasing, because both read
    // levels and ids of the nodes about to go.
    const std::size_t end = subtreeEnd(index);
    ++m_version;
    forgetInIndex(index, end);
    for (std::size_t at = index; at < end; ++at) {
        m_waste += m_nodes.key(at).length;
        // Marking the ids dead makes textOf give nullopt for them from now on.
        m_lengths[m_nodes.id(at) - m_idBase] = DeadLength;
    }
    m_nodes.erase(index, end);
    compactIfWasteful();
}

void DialogTree::forgetInIndex(std::size_t first, std::size_t end) {
    const NodeId id = m_nodes.id(first);
    switch (m_nodes.key(first).level) {
        case 0:
            // Every question under a removed top-level node leaves the index before the node
            // itself.
            for (std::size_t i = first + 1; i < end; ++i) {
                if (m_nodes.key(i).level == 1) {
                    m_index.questionRemoved(m_nodes.id(i));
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
            // A removed level-3 node is reported to its level-2 parent; removing a deeper node
            // changes nothing in the index.
            m_index.answerLostChild(m_nodes.id(*parent(first)));
            break;
        default:
            break;
    }
}

void DialogTree::clear() {
    removeAll();
    if (m_changeObserver) {
        m_changeObserver(Change{Change::Kind::Clear, 0, {}});
    }
}

void DialogTree::removeAll() {
    ++m_version;
    m_offsets.clear();
    m_lengths.clear();
    m_arena.clear();
    // Ids keep counting past a clear; old ids fall below the new base and name nothing.
    m_idBase = m_nextId;
    m_nodes.clear(m_idBase);
    m_index.clear(m_idBase);
    m_waste = 0;
}

void DialogTree::setAppendObserver(AppendObserver observer) {
    m_observer = std::move(observer);
}

void DialogTree::setChangeObserver(ChangeObserver observer) {
    m_changeObserver = std::move(observer);
}

void DialogTree::apply(const Change& change) {
    // A replayed text was stored once already; the check only keeps a damaged one out.
    std::string repaired;
    std::string_view stored = change.text;
    if (!isStorableText(stored)) {
        repaired = storableText(std::string(stored));
        stored = repaired;
    }
    switch (change.kind) {
        case Change::Kind::AppendChild:
            insertChild(change.index == NoParent ? std::nullopt : std::optional(checked(change.index)),
                        stored);
            return;
        case Change::Kind::AppendLast:
            // The level travels in the index field; a value too large for 32 bits throws instead
            // of being cut.
            if (change.index > UINT32_MAX) {
                throw std::invalid_argument("Invalid level");
            }
            insertLast(static_cast<std::uint32_t>(change.index), stored);
            return;
        case Change::Kind::SetText:
            replaceText(checked(change.index), stored);
            return;
        case Change::Kind::Remove:
            removeSubtree(checked(change.index));
            return;
        case Change::Kind::Clear:
            removeAll();
            return;
    }
    // Reached only for a kind value outside the enumeration, such as one read from damaged data.
    throw std::invalid_argument("Unknown change");
}

std::string storableText(std::string text) {
    // Line breaks become spaces before the trim, so leading ones are trimmed too: "\r\n hi"
    // becomes "   hi" and then "hi". The cut comes last, so it counts only kept bytes.
    std::replace_if(text.begin(), text.end(), isLineBreakOrNul, ' ');
    const auto firstKept = std::find_if_not(text.begin(), text.end(), isIndent);
    text.erase(text.begin(), firstKept);
    if (text.size() > MaxTextLength) {
        text.resize(MaxTextLength);
    }
    return text;
}

bool isStorableText(std::string_view text) {
    // Mirrors storableText's three steps: true exactly when none of them would change a byte.
    if (text.size() > MaxTextLength || (!text.empty() && isIndent(text.front()))) {
        return false;
    }
    return std::none_of(text.begin(), text.end(), isLineBreakOrNul);
}
