#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dialogtree.h"
#include "sidecarpart.h"

// Who taught each learned node: the client's nickname, its address without the port, and the
// time. A node costs twelve bytes here (its id, an index into a table of the (nickname, address)
// pairs seen, and the time in seconds), and only learned nodes have one: nodes from the tree
// file or the editor have no teacher. Entries are kept in node id order, which is the order they
// were learned in, so the newest are at the end. Not thread-safe: the server lock guards it.
class Teachers : public SidecarPart {
public:
    using Time = std::chrono::sys_seconds;

    struct Teacher {
        std::string nickname;
        std::string address;
        Time time{};
        bool operator==(const Teacher&) const = default;
    };
    // One taught node.
    struct Entry {
        NodeId node;
        std::uint32_t who;   // into the table of (nickname, address) pairs
        std::uint32_t time;  // seconds since 1970
    };
    static_assert(sizeof(Entry) == 12);

    // The teacher of what the operator answers from the unanswered list or the control program.
    static constexpr std::string_view OperatorName = "operator";

    // Where changes are journaled from now on; nothing is journaled before.
    void attach(ChangeJournal& journal) { m_journal = &journal; }

    // Records who taught the node now at that flat index of the tree, and journals it.
    void taught(const DialogTree& tree, std::size_t index, std::string_view nickname,
                std::string_view address, Time time);
    std::optional<Teacher> teacherOf(NodeId node) const;

    // Every entry, oldest first; entries of nodes deleted since may remain until dropMissing().
    const std::vector<Entry>& entries() const { return m_entries; }
    Teacher teacher(const Entry& entry) const;
    const std::string& nickname(std::uint32_t who) const { return m_who[who].nickname; }
    // Per index of the pair table: whether that pair's nickname is this one, case-blind.
    std::vector<bool> whoMatching(std::string_view nickname) const;
    // Forgets the entries of nodes that are no longer in the tree.
    void dropMissing(const DialogTree& tree);

    std::string_view partName() const override { return "teachers"; }
    std::string checkpoint(const DialogTree& tree) const override;
    // Copies the entries and the pairs under the lock; the positions and the bytes are worked
    // out afterwards from the save's copy of the tree (a walk over the whole tree).
    DeferredCheckpoint deferredCheckpoint(const DialogTree& tree) const override;
    void restore(std::string_view bytes, const DialogTree& tree) override;
    void replay(std::string_view record, DialogTree& tree) override;

private:
    struct Who {
        std::string nickname;
        std::string address;
    };

    // The checkpoint's bytes, given each entry's node position by id from the first entry's on.
    static std::string checkpointBytes(const std::vector<Entry>& entries, const std::vector<Who>& who,
                                       const std::vector<std::uint32_t>& positions);

    std::uint32_t intern(std::string_view nickname, std::string_view address);
    void put(NodeId node, std::uint32_t who, std::uint32_t time);

    std::vector<Entry> m_entries;
    std::vector<Who> m_who;
    std::unordered_map<std::string, std::uint32_t> m_whoIndex;
    ChangeJournal* m_journal = nullptr;
    // Room for a key or a record, kept so that a turn allocates nothing here.
    std::string m_scratch;
};
