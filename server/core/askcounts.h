#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dialogtree.h"
#include "sidecarpart.h"

// How often a client's line matched each question, and when it last did, so the operator can
// answer the questions people ask most. Only questions that were asked have an entry. Not
// thread-safe: the server lock guards it.
class AskCounts : public SidecarPart {
public:
    using Time = std::chrono::sys_seconds;

    struct Count {
        std::uint32_t asked = 0;
        Time last{};
        bool operator==(const Count&) const = default;
    };

    // Where changes are journaled from now on; nothing is journaled before.
    void attach(ChangeJournal& journal) { m_journal = &journal; }

    // Counts one asking of the question, and journals it by its flat index in the tree.
    void asked(const DialogTree& tree, NodeId question, Time now);
    std::optional<Count> of(NodeId question) const;
    // Calls visit(question, count) for every entry, in no particular order; entries of questions
    // deleted since may be among them.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const auto& [question, packed] : m_counts) {
            visit(question, Count{packed.asked, Time(std::chrono::seconds(packed.last))});
        }
    }

    std::string_view partName() const override { return "askcounts"; }
    std::string checkpoint(const DialogTree& tree) const override;
    void restore(std::string_view bytes, const DialogTree& tree) override;
    void replay(std::string_view record, DialogTree& tree) override;

private:
    struct Packed {
        std::uint32_t asked = 0;
        std::uint32_t last = 0;  // seconds since 1970
    };

    void count(NodeId question, std::uint32_t asked, std::uint32_t last);

    std::unordered_map<NodeId, Packed> m_counts;
    ChangeJournal* m_journal = nullptr;
    // Room for a record, kept so that a turn allocates nothing here.
    std::string m_record;
};
