/*
 * Records who taught each learned node as twelve-byte entries sorted by node id, each pointing
 * into a table of interned (nickname, address) pairs, and keeps them as a sidecar part. taught()
 * and replay() both name a node by its flat index in the tree of that moment. Checkpoints turn ids
 * into pre-order positions of the tree being saved and leave out nodes that are gone, and
 * restore() maps those positions back to ids of the tree just read. Both checkpoint paths share
 * checkpointBytes and differ only in where the ids come from.
 */
#include "teachers.h"

#include <algorithm>
#include <limits>

#include "asciicase.h"
#include "recordfields.h"
#include "treesnapshot.h"

namespace {

using recordfields::putWord;
using recordfields::secondsOf;
using recordfields::wordAt;

// The pair as one key, written into a buffer that keeps its room from call to call.
void putWhoKey(std::string& key, std::string_view nickname, std::string_view address) {
    key.clear();
    recordfields::putText(key, nickname);
    key += address;
}

// Per node id from the first entry's on: the node's pre-order position, or None when the node
// is gone. forEachId visits the tree's ids in pre-order: one walk instead of a search per entry.
constexpr std::uint32_t None = UINT32_MAX;
// Needs entries sorted by id, and sizes the table by the id span, not the entry count. Example:
// entries for ids 40, 42 and 45 and a tree whose pre-order ids are 7, 45, 40 give six slots: 45
// gets position 1, 40 gets 2, and 42 stays None. Every node counts toward position, whether its id
// is in range or not.
template <typename ForEachId>
std::vector<std::uint32_t> positionsById(const std::vector<Teachers::Entry>& entries, ForEachId forEachId) {
    if (entries.empty()) {
        return {};
    }
    const NodeId first = entries.front().node;
    const NodeId last = entries.back().node;
    std::vector<std::uint32_t> positions(static_cast<std::size_t>(last - first) + 1, None);
    std::uint32_t position = 0;
    forEachId([&](NodeId id) {
        if (id >= first && id <= last) {
            positions[id - first] = position;
        }
        ++position;
    });
    return positions;
}

}  // namespace

std::uint32_t Teachers::intern(std::string_view nickname, std::string_view address) {
    // A pair seen before, the rule, is found without making a string.
    putWhoKey(m_scratch, nickname, address);
    if (const auto found = m_whoIndex.find(m_scratch); found != m_whoIndex.end()) {
        return found->second;
    }
    // The new pair's index is the table size before it is added. Pairs are taken out only by
    // restore, so an index once given stays valid for every entry.
    const auto who = static_cast<std::uint32_t>(m_who.size());
    m_whoIndex.emplace(m_scratch, who);
    m_who.push_back({std::string(nickname), std::string(address)});
    return who;
}

void Teachers::put(NodeId node, std::uint32_t who, std::uint32_t time) {
    // Learned nodes get ever larger ids, so an entry nearly always goes at the end.
    if (m_entries.empty() || m_entries.back().node < node) {
        m_entries.push_back({node, who, time});
        return;
    }
    // Otherwise a binary search. A node has one teacher, so teaching the same id again replaces
    // the entry, and a new id is inserted where it keeps the order.
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), node,
                                     [](const Entry& entry, NodeId id) { return entry.node < id; });
    if (at != m_entries.end() && at->node == node) {
        *at = {node, who, time};
    } else {
        m_entries.insert(at, {node, who, time});
    }
}

void Teachers::taught(const DialogTree& tree, std::size_t index, std::string_view nickname,
                      std::string_view address, Time time) {
    // intern runs before the record is built, because both use m_scratch.
    put(tree.id(index), intern(nickname, address), secondsOf(time));
    // The record carries the flat index, not the id, and replay maps it through the tree as the
    // journal has rebuilt it by then. While replaying, journaling() is false, so replayed changes
    // are not written again.
    if (m_journal != nullptr && m_journal->journaling()) {
        m_scratch.clear();
        recordfields::putNumber(m_scratch, index);
        recordfields::putText(m_scratch, nickname);
        recordfields::putText(m_scratch, address);
        recordfields::putNumber(m_scratch, secondsOf(time));
        m_journal->journal(*this, m_scratch);
    }
}

std::optional<Teachers::Teacher> Teachers::teacherOf(NodeId node) const {
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), node,
                                     [](const Entry& entry, NodeId id) { return entry.node < id; });
    if (at == m_entries.end() || at->node != node) {
        return std::nullopt;
    }
    return teacher(*at);
}

Teachers::Teacher Teachers::teacher(const Entry& entry) const {
    const Who& who = m_who[entry.who];
    return {who.nickname, who.address, recordfields::timeOf(entry.time)};
}

std::vector<bool> Teachers::whoMatching(std::string_view nickname) const {
    std::vector<bool> matching(m_who.size());
    for (std::size_t i = 0; i < m_who.size(); ++i) {
        matching[i] = asciicase::equal(m_who[i].nickname, nickname);
    }
    return matching;
}

void Teachers::dropMissing(const DialogTree& tree) {
    std::erase_if(m_entries, [&](const Entry& entry) { return !tree.textOf(entry.node); });
}

// The pairs in use, then the entries as little-endian (position, pair, time) words. Finding the
// positions walks the whole tree, so a save does that from its copy of the tree, without the lock.
std::string Teachers::checkpoint(const DialogTree& tree) const {
    return checkpointBytes(m_entries, m_who, positionsById(m_entries, [&](const auto& visit) {
                               tree.forEachNode([&](NodeId id, std::uint32_t) { visit(id); });
                           }));
}

SidecarPart::DeferredCheckpoint Teachers::deferredCheckpoint(const DialogTree&) const {
    // The entries and pairs are copied by value, so the function can run later without the lock
    // while the live state goes on changing; it visits the snapshot's ids in index order.
    return [entries = m_entries, who = m_who](const TreeSnapshot& tree) {
        return checkpointBytes(entries, who, positionsById(entries, [&](const auto& visit) {
                                   for (std::size_t index = 0; index < tree.count(); ++index) {
                                       visit(tree.id(index));
                                   }
                               }));
    };
}

std::string Teachers::checkpointBytes(const std::vector<Entry>& entries, const std::vector<Who>& who,
                                      const std::vector<std::uint32_t>& positions) {
    std::string out;
    if (entries.empty()) {
        return out;
    }
    // Pairs are renumbered in order of first use among the kept entries, so unused pairs are not
    // saved. For example, entries whose who are 5, 2, 5 give used = [5, 2] and write 0, 1, 0.
    std::vector<std::uint32_t> renumbered(who.size(), None);
    std::vector<std::uint32_t> used;
    std::string words;
    words.reserve(entries.size() * 12);
    for (const Entry& entry : entries) {
        // Entries whose node the walk never met, such as nodes deleted since, are skipped.
        const std::uint32_t position = positions[entry.node - entries.front().node];
        if (position == None) {
            continue;
        }
        if (renumbered[entry.who] == None) {
            renumbered[entry.who] = static_cast<std::uint32_t>(used.size());
            used.push_back(entry.who);
        }
        putWord(words, position);
        putWord(words, renumbered[entry.who]);
        putWord(words, entry.time);
    }
    recordfields::putNumber(out, used.size());
    for (const std::uint32_t pair : used) {
        recordfields::putText(out, who[pair].nickname);
        recordfields::putText(out, who[pair].address);
    }
    recordfields::putText(out, words);
    return out;
}

void Teachers::restore(std::string_view bytes, const DialogTree& tree) {
    m_entries.clear();
    m_who.clear();
    m_whoIndex.clear();
    RecordReader fields(bytes);
    const std::optional<std::uint64_t> pairs = fields.number();
    // Empty bytes read no number and leave the part empty. A field that does not read stops the
    // restore, keeping what was taken up to that point.
    if (!pairs) {
        return;
    }
    std::vector<std::uint32_t> who;
    for (std::uint64_t i = 0; i < *pairs; ++i) {
        const std::optional<std::string_view> nickname = fields.text();
        const std::optional<std::string_view> address = fields.text();
        if (!nickname || !address) {
            return;
        }
        // who maps each saved pair index to the table index that intern gives it.
        who.push_back(intern(*nickname, *address));
    }
    const std::optional<std::string_view> words = fields.text();
    if (!words) {
        return;
    }
    m_entries.reserve(words->size() / 12);
    // Only whole twelve-byte words are read. An entry whose position lies beyond the tree, or
    // whose pair was not saved, is dropped.
    for (std::size_t at = 0; at + 12 <= words->size(); at += 12) {
        const std::uint32_t position = wordAt(*words, at);
        const std::uint32_t pair = wordAt(*words, at + 4);
        if (position < tree.count() && pair < who.size()) {
            m_entries.push_back({tree.id(position), who[pair], wordAt(*words, at + 8)});
        }
    }
    // Pre-order positions need not follow id order, and put and teacherOf rely on the entries
    // being sorted by id.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.node < b.node; });
}

void Teachers::replay(std::string_view record, DialogTree& tree) {
    RecordReader fields(record);
    const std::optional<std::uint64_t> index = fields.number();
    const std::optional<std::string_view> nickname = fields.text();
    const std::optional<std::string_view> address = fields.text();
    const std::optional<std::uint64_t> time = fields.number();
    // A record that does not read fully, or that names an index beyond the tree, is ignored.
    if (index && nickname && address && time && *index < tree.count()) {
        put(tree.id(static_cast<std::size_t>(*index)), intern(*nickname, *address),
            static_cast<std::uint32_t>(*time));
    }
}
