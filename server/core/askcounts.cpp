/*
 * Keeps the per-question tally in a map keyed by node id and stores it beside the tree as one
 * SidecarPart. asked() counts a turn and, while a journal is attached and journaling, records the
 * question's flat index and the time. checkpoint() writes the whole map by tree position,
 * restore() rebuilds the map from such a snapshot, and replay() applies one journaled record. On
 * disk, positions replace ids, so restore and replay must run against the same tree the bytes were
 * written from. Entries whose position is out of range are dropped.
 */
#include "askcounts.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "recordfields.h"

using recordfields::putWord;
using recordfields::secondsOf;
using recordfields::wordAt;

void AskCounts::count(NodeId question, std::uint32_t asked, std::uint32_t last) {
    Packed& packed = m_counts[question];
    // Adds with saturation: at 4294967290, adding 10 stays at 4294967295 instead of wrapping.
    packed.asked = asked > std::numeric_limits<std::uint32_t>::max() - packed.asked
                       ? std::numeric_limits<std::uint32_t>::max()
                       : packed.asked + asked;
    // The later time wins, so records replayed out of order cannot move last back.
    packed.last = std::max(packed.last, last);
}

void AskCounts::asked(const DialogTree& tree, NodeId question, Time now) {
    count(question, 1, secondsOf(now));
    // Only the journal needs the question's place in the tree, and finding it costs a search.
    if (m_journal != nullptr && m_journal->journaling()) {
        const std::optional<std::size_t> index = tree.indexOf(question);
        if (!index) {
            return;
        }
        m_record.clear();
        recordfields::putNumber(m_record, *index);
        recordfields::putNumber(m_record, secondsOf(now));
        m_journal->journal(*this, m_record);
    }
}

std::optional<AskCounts::Count> AskCounts::of(NodeId question) const {
    const auto found = m_counts.find(question);
    if (found == m_counts.end()) {
        return std::nullopt;
    }
    return Count{found->second.asked, Time(std::chrono::seconds(found->second.last))};
}

// Little-endian (position, count, last) words, one walk over the tree to find the positions.
std::string AskCounts::checkpoint(const DialogTree& tree) const {
    std::string out;
    if (m_counts.empty()) {
        return out;
    }
    out.reserve(m_counts.size() * 12);
    std::uint32_t position = 0;
    tree.forEachNode([&](NodeId id, std::uint32_t level) {
        if (level == 1) {
            const auto found = m_counts.find(id);
            if (found != m_counts.end()) {
                putWord(out, position);
                putWord(out, found->second.asked);
                putWord(out, found->second.last);
            }
        }
        ++position;
    });
    return out;
}

void AskCounts::restore(std::string_view bytes, const DialogTree& tree) {
    m_counts.clear();
    // A trailing piece shorter than 12 bytes is ignored.
    for (std::size_t at = 0; at + 12 <= bytes.size(); at += 12) {
        const std::uint32_t position = wordAt(bytes, at);
        if (position < tree.count()) {
            count(tree.id(position), wordAt(bytes, at + 4), wordAt(bytes, at + 8));
        }
    }
}

void AskCounts::replay(std::string_view record, DialogTree& tree) {
    RecordReader fields(record);
    const std::optional<std::uint64_t> index = fields.number();
    const std::optional<std::uint64_t> time = fields.number();
    if (index && time && *index < tree.count()) {
        count(tree.id(static_cast<std::size_t>(*index)), 1, static_cast<std::uint32_t>(*time));
    }
}
