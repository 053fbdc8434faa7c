/*
 * Keeps the policy's ignores and rate counts in maps keyed by the ASCII-folded nickname, so names
 * that differ only in case share one ignore and one rate record. Ignores end lazily: isIgnored and
 * ignored drop an entry whose end has passed, and each entry carries a sequence number so listings
 * keep the order the ignores were made. The learn rate is counted with a deque of add times per
 * nickname, trimmed to the last RateWindow on each look, and sweepRates now and then drops records
 * that hold nothing.
 */
#include "learningpolicy.h"

#include <algorithm>
#include <stdexcept>

#include "asciicase.h"

void LearningPolicy::setLearnRate(int nodesPerMinute) {
    if (nodesPerMinute < 0 || nodesPerMinute > MaxLearnRate) {
        throw std::out_of_range("The learn rate must be from 0 to " + std::to_string(MaxLearnRate) + ".");
    }
    m_learnRate = nodesPerMinute;
    // Clearing the counts when the limit goes away makes a later limit start from nothing.
    if (m_learnRate == 0) {
        m_rates.clear();
    }
}

void LearningPolicy::ignore(std::string_view nickname, std::optional<Time> until) {
    // Any case of the name reaches the same entry; the kept nickname takes the latest spelling and
    // a fresh order moves it to the end of the list.
    Ignore& entry = m_ignored[asciicase::folded(nickname)];
    entry.nickname = std::string(nickname);
    entry.until = until;
    entry.order = m_nextOrder++;
}

bool LearningPolicy::unignore(std::string_view nickname) {
    return m_ignored.erase(asciicase::folded(nickname)) > 0;
}

bool LearningPolicy::isIgnored(std::string_view nickname, Time now) {
    if (m_ignored.empty()) {
        return false;
    }
    const auto found = m_ignored.find(asciicase::folded(nickname));
    if (found == m_ignored.end()) {
        return false;
    }
    // An end equal to now already counts as over.
    if (found->second.until && *found->second.until <= now) {
        m_ignored.erase(found);
        return false;
    }
    return true;
}

std::vector<LearningPolicy::Ignored> LearningPolicy::ignored(Time now) {
    std::erase_if(m_ignored,
                  [&](const auto& entry) { return entry.second.until && *entry.second.until <= now; });
    return ignoreEntries();
}

std::vector<LearningPolicy::Ignored> LearningPolicy::ignoreEntries() const {
    std::vector<const Ignore*> inOrder;
    inOrder.reserve(m_ignored.size());
    for (const auto& [folded, entry] : m_ignored) {
        inOrder.push_back(&entry);
    }
    // Map order is arbitrary, so entries are sorted by the order number each got when made.
    std::sort(inOrder.begin(), inOrder.end(),
              [](const Ignore* a, const Ignore* b) { return a->order < b->order; });
    std::vector<Ignored> list;
    list.reserve(inOrder.size());
    for (const Ignore* entry : inOrder) {
        list.push_back({entry->nickname, entry->until});
    }
    return list;
}

LearningPolicy::Rate& LearningPolicy::rateOf(std::string_view nickname, Time now) {
    Rate& rate = m_rates[asciicase::folded(nickname)];
    // An add exactly RateWindow old falls out: at now 100 s, a node added at 40 s is dropped and
    // one added at 41 s stays.
    while (!rate.added.empty() && rate.added.front() <= now - RateWindow) {
        rate.added.pop_front();
    }
    return rate;
}

bool LearningPolicy::mayLearn(std::string_view nickname, Time now) {
    if (m_learnRate == 0) {
        return true;
    }
    // With a rate of 5 and 5 adds in the last minute the line is refused; learned counts nodes
    // afterwards, so one line may push the count past the rate.
    return rateOf(nickname, now).added.size() < static_cast<std::size_t>(m_learnRate);
}

void LearningPolicy::learned(std::string_view nickname, std::size_t nodes, Time now) {
    if (m_learnRate == 0 || nodes == 0) {
        return;
    }
    Rate& rate = rateOf(nickname, now);
    // One time is kept per node, so a line that adds 3 nodes counts 3.
    rate.added.insert(rate.added.end(), nodes, now);
    sweepRates(now);
}

bool LearningPolicy::warnTooFast(std::string_view nickname, Time now) {
    Rate& rate = rateOf(nickname, now);
    // Looking up the rate record makes one for a nickname without adds, so the warning time is
    // kept.
    if (rate.warned && *rate.warned > now - RateWindow) {
        return false;
    }
    rate.warned = now;
    return true;
}

void LearningPolicy::sweepRates(Time now) {
    // A sweep costs the number of nicknames seen lately, so it runs once in as many calls.
    if (++m_sinceSweep < std::max<std::size_t>(64, m_rates.size())) {
        return;
    }
    m_sinceSweep = 0;
    for (auto entry = m_rates.begin(); entry != m_rates.end();) {
        Rate& rate = entry->second;
        while (!rate.added.empty() && rate.added.front() <= now - RateWindow) {
            rate.added.pop_front();
        }
        // A record stays while it still counts adds or its warning is under a minute old, which
        // keeps warnTooFast to once a minute.
        if (rate.added.empty() && (!rate.warned || *rate.warned <= now - RateWindow)) {
            entry = m_rates.erase(entry);
        } else {
            ++entry;
        }
    }
}
