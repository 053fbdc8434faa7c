/*
 * Indexes a tree's nodes by level: roots in m_roots, each question in a Record whose slot its
 * answers share through m_slots, and answers with children in m_answerChildren and their
 * question's deepAnswers. Records whose texts hash alike form a chain in orderKey order, headed
 * from a linearly probed table. m_order holds every question's orderKey, m_unanswered those
 * without answers. nodeAdded and the removal methods update all of this per node; a load calls
 * nodeLoaded per node, then finishLoading once to build the table and both key sets.
 */
#include "questionindex.h"

#include <algorithm>
#include <cstring>

#include "hugepages.h"

namespace {

constexpr std::uint32_t QuestionLevel = 1;
constexpr std::uint32_t AnswerLevel = 2;
constexpr std::uint32_t BelowAnswerLevel = 3;

// Spreads every input bit over the whole word, so the low bits the table's mask keeps depend on
// all of the text.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

// Texts that differ only in ASCII letter case hash alike.
std::uint64_t QuestionIndex::foldedHash(std::string_view text) {
    // Eight bytes a step: lower-case ASCII letters are upper-cased in all eight lanes at once
    // (other bytes, high ones included, stay as they are), then the word joins the hash.
    constexpr std::uint64_t High = 0x8080808080808080ULL;
    constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL;
    const auto fold = [](std::uint64_t word) {
        const std::uint64_t low = word & Low7;                    // no lane can carry into the next below
        const std::uint64_t fromA = low + 0x1F1F1F1F1F1F1F1FULL;  // top bit set from 'a' (0x61) on
        const std::uint64_t pastZ = low + 0x0505050505050505ULL;  // top bit set from '{' (0x7B) on
        // For 'a' (0x61): fromA gives 0x80, pastZ 0x66 and the byte's own top bit is clear, so the
        // lane keeps 0x80, shifted right by two to 0x20, giving 'A'. Bytes from 0x80 up fail the
        // ~word test.
        const std::uint64_t lower = ~word & fromA & ~pastZ & High;
        return word - (lower >> 2);  // 0x20 off each lower-case letter
    };
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ fold(word)) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ fold(word)) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    // The tail was padded with zero bytes; mixing in the size keeps a text apart from itself with
    // trailing zero bytes.
    return mix(h ^ text.size());
}

// Counts answers up to and including the first that has children, or all when none has, as a zero
// deepAnswers tells at once. Answers 10, 12 and 15, where only 12 has a child, give 2.
std::size_t QuestionIndex::answerRun(NodeId question) const {
    const Record& record = m_records[slotOf(question)];
    if (record.deepAnswers == 0) {
        return record.answers.size();
    }
    const std::span<const NodeId> answers = record.answers.ids();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (m_answerChildren.contains(answers[i])) {
            return i + 1;
        }
    }
    return record.answers.size();
}

std::optional<NodeId> QuestionIndex::lastUnanswered() const {
    if (m_unanswered.empty()) {
        return std::nullopt;
    }
    return static_cast<NodeId>(m_unanswered.last());
}

// Grows m_slots to cover id, filling skipped ids with None; id must be at least m_idBase.
std::uint32_t& QuestionIndex::slotEntry(NodeId id) {
    const std::size_t at = id - m_idBase;
    if (at == m_slots.size()) {
        return m_slots.emplace_back(None);
    }
    if (at > m_slots.size()) {
        m_slots.resize(at + 1, None);
    }
    return m_slots[at];
}

// Probes from the hash's low bits to its chain's entry or the empty entry where it would go. The
// size must be a power of two with an empty entry left, as linkByText and finishLoading keep it.
std::size_t QuestionIndex::tablePosition(std::uint64_t hash) const {
    const std::size_t mask = m_table.size() - 1;
    std::size_t at = hash & mask;
    while (m_table[at] != None && m_records[m_table[at]].hash != hash) {
        at = (at + 1) & mask;
    }
    return at;
}

std::uint32_t QuestionIndex::headFor(std::uint64_t hash) const {
    return m_table.empty() ? None : m_table[tablePosition(hash)];
}

void QuestionIndex::growTable() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, m_table.size() * 2), None);
    old.swap(m_table);
    // Only heads move; each chain follows its head, as its links live in the records.
    for (const std::uint32_t head : old) {
        if (head != None) {
            m_table[tablePosition(m_records[head].hash)] = head;
        }
    }
}

void QuestionIndex::linkByText(std::uint32_t slot) {
    // Chains stay at most half the table: with 16 entries an eighth chain fits, a ninth doubles it
    // to 32; the first call on an empty table makes 16.
    if ((m_chains + 1) * 2 > m_table.size()) {
        growTable();
    }
    Record& record = m_records[slot];
    std::uint32_t& head = m_table[tablePosition(record.hash)];
    if (head == None) {
        ++m_chains;
    }
    // Keep the chain in pre-order: walk to the first later question.
    const std::uint64_t key = orderKey(record);
    std::uint32_t* link = &head;
    while (*link != None && orderKey(m_records[*link]) < key) {
        link = &m_records[*link].next;
    }
    record.next = *link;
    *link = slot;
}

void QuestionIndex::unlinkByText(std::uint32_t slot) {
    const std::size_t mask = m_table.size() - 1;
    std::size_t at = tablePosition(m_records[slot].hash);
    std::uint32_t* link = &m_table[at];
    // The slot must be linked under the hash its record holds.
    while (*link != slot) {
        link = &m_records[*link].next;
    }
    *link = m_records[slot].next;
    m_records[slot].next = None;
    if (m_table[at] != None) {
        return;
    }
    // The chain is gone: shift later entries of the probe run back so every lookup still
    // reaches its entry without passing an empty position.
    --m_chains;
    for (std::size_t next = (at + 1) & mask; m_table[next] != None; next = (next + 1) & mask) {
        const std::size_t home = m_records[m_table[next]].hash & mask;
        // An entry may stay only if its home lies cyclically in (at, next]; otherwise it fills the
        // gap, which moves to its old place. With mask 15 and a gap at 5, an entry at 7 whose home
        // is 5 moves to 5.
        const bool reachableWithoutGap =
            at <= next ? (at < home && home <= next) : (at < home || home <= next);
        if (!reachableWithoutGap) {
            m_table[at] = m_table[next];
            m_table[next] = None;
            at = next;
        }
    }
}

void QuestionIndex::addQuestion(NodeId id, NodeId root, std::string_view text) {
    std::uint32_t slot;
    if (m_freeRecords.empty()) {
        slot = static_cast<std::uint32_t>(m_records.size());
        m_records.emplace_back();
    } else {
        slot = m_freeRecords.back();
        m_freeRecords.pop_back();
    }
    // Taken after emplace_back may have moved the records; hash and id are set before linkByText
    // and orderKey read them.
    Record& record = m_records[slot];
    record.id = id;
    record.root = root;
    record.hash = foldedHash(text);
    slotEntry(id) = slot;
    linkByText(slot);
    m_order.insert(orderKey(record));
    m_unanswered.insert(orderKey(record));
}

void QuestionIndex::addAnswer(NodeId id, NodeId question) {
    const std::uint32_t slot = slotOf(question);
    slotEntry(id) = slot;
    Record& record = m_records[slot];
    if (record.answers.empty()) {
        m_unanswered.erase(orderKey(record));
    }
    record.answers.push_back(id);
}

void QuestionIndex::nodeAdded(NodeId id, std::uint32_t level, NodeId parent, std::string_view text) {
    switch (level) {
        case 0:
            slotEntry(id) = None;
            // m_roots stays sorted for rootRemoved and rootAfter only while roots come in rising
            // id order.
            m_roots.push_back(id);
            break;
        case QuestionLevel:
            addQuestion(id, parent, text);
            break;
        case AnswerLevel:
            addAnswer(id, parent);
            break;
        case BelowAnswerLevel:
            slotEntry(id) = None;
            // The parent is an answer, whose slot is its question's; only an answer's first child
            // raises deepAnswers.
            if (++m_answerChildren[parent] == 1) {
                ++m_records[slotOf(parent)].deepAnswers;
            }
            break;
        default:
            slotEntry(id) = None;
            break;
    }
}

void QuestionIndex::nodeLoaded(NodeId id, std::uint32_t level, NodeId parent, std::string_view text) {
    switch (level) {
        case QuestionLevel: {
            // Only recorded here: the chains and the ordered keys are made once the load ends.
            const auto slot = static_cast<std::uint32_t>(m_records.size());
            Record& record = m_records.emplace_back();
            record.id = id;
            record.root = parent;
            record.hash = foldedHash(text);
            slotEntry(id) = slot;
            break;
        }
        case AnswerLevel: {
            const std::uint32_t slot = slotOf(parent);
            slotEntry(id) = slot;
            // m_unanswered is not touched here; finishLoading finds unanswered questions by their
            // empty answer lists.
            m_records[slot].answers.push_back(id);
            break;
        }
        default:
            // Roots and nodes below the answers are kept as for a node added later.
            nodeAdded(id, level, parent, text);
            break;
    }
}

void QuestionIndex::reserveIds(std::size_t ids) {
    m_slots.reserve(m_slots.size() + ids);
    hugepages::adviseReserved(m_slots);
    // Room for a question in every other line at most, which a real tree does not reach: the
    // records then never move while the file is read.
    m_records.reserve(m_records.size() + ids / 2);
    hugepages::adviseReserved(m_records);
}

void QuestionIndex::finishLoading() {
    // The records lie in pre-order, so each chain is built by putting its questions in front of
    // it from the last record to the first, with a table that already has room for them all.
    std::size_t size = 16;
    // The smallest power of two from 16 that holds twice the records plus one: 100 records need
    // 202 and get 256.
    while (size < 2 * (m_records.size() + 1)) {
        size *= 2;
    }
    // Swapping with an empty vector frees the old buffer, so reserve takes a fresh one that is
    // advised before assign first touches it.
    std::vector<std::uint32_t>().swap(m_table);
    m_table.reserve(size);
    hugepages::adviseReserved(m_table);
    m_table.assign(size, None);
    m_chains = 0;
    for (auto slot = static_cast<std::uint32_t>(m_records.size()); slot-- > 0;) {
        std::uint32_t& head = m_table[tablePosition(m_records[slot].hash)];
        if (head == None) {
            ++m_chains;
        }
        // Putting each record in front, from the last slot down, leaves every chain in ascending
        // slot order.
        m_records[slot].next = head;
        head = slot;
    }
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> unanswered;
    keys.reserve(m_records.size());
    for (const Record& record : m_records) {
        keys.push_back(orderKey(record));
        if (record.answers.empty()) {
            unanswered.push_back(orderKey(record));
        }
    }
    m_order.assign(std::move(keys));
    m_unanswered.assign(std::move(unanswered));
}

void QuestionIndex::questionTextChanged(NodeId question, std::string_view text) {
    const std::uint32_t slot = slotOf(question);
    // Unlinked under the old hash first, since unlinkByText finds the chain by the hash the record
    // holds.
    unlinkByText(slot);
    m_records[slot].hash = foldedHash(text);
    linkByText(slot);
}

void QuestionIndex::questionRemoved(NodeId question) {
    const std::uint32_t slot = slotOf(question);
    unlinkByText(slot);
    Record& record = m_records[slot];
    // orderKey reads the record, so both keys go before the record is reset and its slot freed for
    // addQuestion.
    m_order.erase(orderKey(record));
    if (record.answers.empty()) {
        m_unanswered.erase(orderKey(record));
    }
    if (record.deepAnswers > 0) {
        for (const NodeId answer : record.answers.ids()) {
            m_answerChildren.erase(answer);
        }
    }
    for (const NodeId answer : record.answers.ids()) {
        m_slots[answer - m_idBase] = None;
    }
    m_slots[question - m_idBase] = None;
    record = Record{};
    m_freeRecords.push_back(slot);
}

void QuestionIndex::answerRemoved(NodeId answer) {
    const std::uint32_t slot = slotOf(answer);
    Record& record = m_records[slot];
    const std::span<const NodeId> answers = record.answers.ids();
    // The binary search needs the answer ids ascending, as they are when appended in rising id
    // order.
    record.answers.eraseAt(
        static_cast<std::size_t>(std::lower_bound(answers.begin(), answers.end(), answer) - answers.begin()));
    if (m_answerChildren.erase(answer) > 0) {
        --record.deepAnswers;
    }
    if (record.answers.empty()) {
        m_unanswered.insert(orderKey(record));
    }
    m_slots[answer - m_idBase] = None;
}

void QuestionIndex::answerLostChild(NodeId answer) {
    const auto found = m_answerChildren.find(answer);
    // The answer must have an entry; losing its last child drops it and lowers the question's
    // deepAnswers.
    if (--found->second == 0) {
        m_answerChildren.erase(found);
        --m_records[slotOf(answer)].deepAnswers;
    }
}

void QuestionIndex::rootRemoved(NodeId root) {
    m_roots.erase(std::lower_bound(m_roots.begin(), m_roots.end(), root));
}

std::optional<NodeId> QuestionIndex::rootAfter(NodeId root) const {
    const auto next = std::upper_bound(m_roots.begin(), m_roots.end(), root);
    return next == m_roots.end() ? std::nullopt : std::optional<NodeId>(*next);
}

// Level 1 gives the last root, level 2 the question m_order ends with, any other level that
// question's last answer; the sets read must not be empty.
NodeId QuestionIndex::lastAt(std::uint32_t level) const {
    switch (level) {
        case QuestionLevel:
            return m_roots.back();
        case AnswerLevel:
            return static_cast<NodeId>(m_order.last());
        default:
            return m_records[slotOf(static_cast<NodeId>(m_order.last()))].answers.back();
    }
}

void QuestionIndex::clear(NodeId idBase) {
    m_records.clear();
    m_freeRecords.clear();
    m_slots.clear();
    m_idBase = idBase;
    m_table.clear();
    m_chains = 0;
    m_order.clear();
    m_unanswered.clear();
    m_roots.clear();
    m_answerChildren.clear();
}
