/*
 * Keeps the operator's learning switch, learn rate, ignored nicknames and blocked words, and turns
 * each change that takes effect into a record for the attached journal. Each setter first checks
 * whether the change does anything, applies it to the policy or the blocked list, then journals a
 * record built with the recordfields helpers. checkpoint writes the whole current state as a run
 * of such records, each wrapped as one field. restore resets to defaults and feeds each of those
 * records to apply, the same routine replay uses for single journaled records, so checkpoint and
 * journal share one record format.
 */
#include "learningsettings.h"

#include <stdexcept>

#include "recordfields.h"

namespace {

// The kinds of record, each the first field of its record.
constexpr std::string_view LearningRecord = "learning";
constexpr std::string_view RateRecord = "rate";
constexpr std::string_view IgnoreRecord = "ignore";
constexpr std::string_view UnignoreRecord = "unignore";
constexpr std::string_view BlockRecord = "block";
constexpr std::string_view UnblockRecord = "unblock";

// Every record opens with its kind as a text field; record("rate") gives "4:rate".
std::string record(std::string_view kind) {
    std::string out;
    recordfields::putText(out, kind);
    return out;
}

// putNumber writes the decimal digits as a text field, so numberRecord(RateRecord, 30) gives
// "4:rate2:30".
std::string numberRecord(std::string_view kind, std::uint64_t value) {
    std::string out = record(kind);
    recordfields::putNumber(out, value);
    return out;
}

std::string textRecord(std::string_view kind, std::string_view text) {
    std::string out = record(kind);
    recordfields::putText(out, text);
    return out;
}

// An ignore: the nickname, then 0 for good or 1 and the end in seconds since 1970.
std::string ignoreRecord(std::string_view nickname, std::optional<LearningPolicy::Time> until) {
    std::string out = textRecord(IgnoreRecord, nickname);
    // The flag lets apply tell an ignore without an end from one that ends at 1970 itself:
    // ("alice", none) gives "6:ignore5:alice1:0".
    recordfields::putNumber(out, until ? 1 : 0);
    if (until) {
        recordfields::putNumber(out, static_cast<std::uint64_t>(until->time_since_epoch().count()));
    }
    return out;
}

}  // namespace

bool LearningSettings::setLearning(bool on) {
    // Comparing first keeps a repeated call from journaling a record that changes nothing.
    if (m_policy.learning() == on) {
        return false;
    }
    m_policy.setLearning(on);
    journal(numberRecord(LearningRecord, on ? 1 : 0));
    return true;
}

bool LearningSettings::setLearnRate(int nodesPerMinute) {
    if (m_policy.learnRate() == nodesPerMinute) {
        return false;
    }
    m_policy.setLearnRate(nodesPerMinute);
    journal(numberRecord(RateRecord, static_cast<std::uint64_t>(nodesPerMinute)));
    return true;
}

bool LearningSettings::ignore(std::string_view nickname, std::optional<LearningPolicy::Time> until) {
    // Only an entry matching both the nickname and the end counts as a duplicate; the same
    // nickname with a new end is applied and journaled.
    for (const LearningPolicy::Ignored& entry : m_policy.ignoreEntries()) {
        if (entry.nickname == nickname && entry.until == until) {
            return false;
        }
    }
    m_policy.ignore(nickname, until);
    journal(ignoreRecord(nickname, until));
    return true;
}

bool LearningSettings::unignore(std::string_view nickname) {
    // The policy's unignore reports whether anything was removed, so an unknown nickname journals
    // nothing.
    if (!m_policy.unignore(nickname)) {
        return false;
    }
    journal(textRecord(UnignoreRecord, nickname));
    return true;
}

bool LearningSettings::block(std::string_view entry) {
    if (!m_blocked.add(entry)) {
        return false;
    }
    // If add throws for an entry without a word, nothing is journaled; the record carries the
    // canonical form, not the entry as typed.
    journal(textRecord(BlockRecord, BlockedWords::canonical(entry)));
    return true;
}

bool LearningSettings::unblock(std::string_view entry) {
    if (!m_blocked.remove(entry)) {
        return false;
    }
    journal(textRecord(UnblockRecord, BlockedWords::canonical(entry)));
    return true;
}

// Before attach the pointer is null, so changes are applied but not recorded.
void LearningSettings::journal(const std::string& record) {
    if (m_journal != nullptr) {
        m_journal->journal(*this, record);
    }
}

// Each record is wrapped again as a field so RecordReader::text can split the checkpoint; the
// switch and rate come first, then ignores, then blocks, and the tree is not read.
std::string LearningSettings::checkpoint(const DialogTree&) const {
    std::string out;
    recordfields::putText(out, numberRecord(LearningRecord, m_policy.learning() ? 1 : 0));
    recordfields::putText(out, numberRecord(RateRecord, static_cast<std::uint64_t>(m_policy.learnRate())));
    for (const LearningPolicy::Ignored& entry : m_policy.ignoreEntries()) {
        recordfields::putText(out, ignoreRecord(entry.nickname, entry.until));
    }
    for (const std::string& entry : m_blocked.entries()) {
        recordfields::putText(out, textRecord(BlockRecord, entry));
    }
    return out;
}

void LearningSettings::restore(std::string_view bytes, const DialogTree&) {
    // Resetting first (learning on, rate 0, no ignores or blocks) means a setting missing from the
    // bytes ends at its default, not at its value before the restore.
    m_policy.setLearning(true);
    m_policy.setLearnRate(0);
    m_policy.clearIgnores();
    m_blocked.clear();
    RecordReader records(bytes);
    // Reading stops at the first malformed field, keeping the records applied before it; a record
    // apply rejects is skipped and reading goes on.
    while (const std::optional<std::string_view> one = records.text()) {
        apply(*one);
    }
}

// The result of apply is dropped, so an unknown or malformed journal record changes nothing.
void LearningSettings::replay(std::string_view record, DialogTree&) {
    apply(record);
}

bool LearningSettings::apply(std::string_view record) {
    RecordReader fields(record);
    const std::optional<std::string_view> kind = fields.text();
    if (!kind) {
        return false;
    }
    // The switch and rate records carry a number; every other kind carries a text field.
    if (*kind == LearningRecord || *kind == RateRecord) {
        const std::optional<std::uint64_t> value = fields.number();
        if (!value) {
            return false;
        }
        if (*kind == LearningRecord) {
            m_policy.setLearning(*value != 0);
        } else if (*value <= static_cast<std::uint64_t>(LearningPolicy::MaxLearnRate)) {
            m_policy.setLearnRate(static_cast<int>(*value));
        }
        return true;
    }
    const std::optional<std::string_view> text = fields.text();
    if (!text) {
        return false;
    }
    if (*kind == IgnoreRecord) {
        const std::optional<std::uint64_t> timed = fields.number();
        std::optional<LearningPolicy::Time> until;
        // A missing flag reads as an ignore without an end; a nonzero flag needs a seconds field,
        // so ("alice", "1", "90") ends 90 seconds after 1970.
        if (timed && *timed != 0) {
            const std::optional<std::uint64_t> seconds = fields.number();
            if (!seconds) {
                return false;
            }
            until = LearningPolicy::Time(std::chrono::seconds(static_cast<std::int64_t>(*seconds)));
        }
        m_policy.ignore(*text, until);
    } else if (*kind == UnignoreRecord) {
        m_policy.unignore(*text);
    } else if (*kind == BlockRecord) {
        // An entry without a word throws in add; here that record is dropped instead of ending the
        // restore or replay.
        try {
            m_blocked.add(*text);
        } catch (const std::invalid_argument&) {
            return false;
        }
    } else if (*kind == UnblockRecord) {
        m_blocked.remove(*text);
    } else {
        return false;
    }
    return true;
}
