#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "blockedwords.h"
#include "learningpolicy.h"
#include "sidecarpart.h"

// The operator's learning controls as they are kept beside the tree: the switch, the learn rate,
// the ignored nicknames with their ends and the blocked words. Every change goes through here, so
// each one reaches the journal under the lock it was made under. Not thread-safe: the server lock
// guards it.
class LearningSettings : public SidecarPart {
public:
    // Where changes are journaled from now on; nothing is journaled before.
    void attach(ChangeJournal& journal) { m_journal = &journal; }

    const LearningPolicy& policy() const { return m_policy; }
    // The policy's own bookkeeping (ends of ignores, the learn rate's windows) changes as turns
    // ask it; those are no settings and are not journaled.
    LearningPolicy& policy() { return m_policy; }
    const BlockedWords& blocked() const { return m_blocked; }

    // Each change below returns false, and journals nothing, when it changes nothing.
    bool setLearning(bool on);
    bool setLearnRate(int nodesPerMinute);
    bool ignore(std::string_view nickname, std::optional<LearningPolicy::Time> until);
    bool unignore(std::string_view nickname);
    // Throws std::invalid_argument for an entry without a word.
    bool block(std::string_view entry);
    bool unblock(std::string_view entry);

    std::string_view partName() const override { return "controls"; }
    std::string checkpoint(const DialogTree& tree) const override;
    void restore(std::string_view bytes, const DialogTree& tree) override;
    void replay(std::string_view record, DialogTree& tree) override;

private:
    // Applies one record; false when it is not one of this part's.
    bool apply(std::string_view record);
    void journal(const std::string& record);

    LearningPolicy m_policy;
    BlockedWords m_blocked;
    ChangeJournal* m_journal = nullptr;
};
