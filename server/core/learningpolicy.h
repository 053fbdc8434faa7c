#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whom the bot learns from, and how fast: the learning switch, the ignored nicknames (each for
// good or until a time) and the learn rate, the most nodes one nickname may add in any 60
// seconds. Nicknames match case-blind (ASCII). Times are the wall clock's, to the second, so an
// ignore until a time means the same after a restart. Not thread-safe: the server lock guards it.
class LearningPolicy {
public:
    using Time = std::chrono::sys_seconds;

    struct Ignored {
        std::string nickname;
        // When the ignore ends by itself; nullopt: it holds until it is lifted.
        std::optional<Time> until;
        bool operator==(const Ignored&) const = default;
    };

    // The window the learn rate counts over.
    static constexpr std::chrono::seconds RateWindow{60};
    // The largest learn rate accepted.
    static constexpr int MaxLearnRate = 1'000'000;

    // On by default: the bot learns from every client.
    void setLearning(bool on) { m_learning = on; }
    bool learning() const { return m_learning; }

    // Nodes per nickname per minute; 0, the default, sets no limit. Throws std::out_of_range
    // outside 0..MaxLearnRate.
    void setLearnRate(int nodesPerMinute);
    int learnRate() const { return m_learnRate; }

    // Ignores the nickname (replacing an earlier ignore of it) until the time, or for good.
    void ignore(std::string_view nickname, std::optional<Time> until);
    // False when the nickname was not ignored.
    bool unignore(std::string_view nickname);
    // Whether the nickname is ignored now; ignores that have ended leave the list here.
    bool isIgnored(std::string_view nickname, Time now);
    // The ignores in force now, in the order they were made; ended ones leave the list.
    std::vector<Ignored> ignored(Time now);
    // Every ignore as it is kept, ended or not.
    std::vector<Ignored> ignoreEntries() const;
    void clearIgnores() { m_ignored.clear(); }
    // Whether any nickname is ignored (or was, until its end passed unnoticed).
    bool hasIgnores() const { return !m_ignored.empty(); }

    // Whether a line of the nickname may be learned now: it has added fewer nodes than the learn
    // rate within the last minute (always, without a rate).
    bool mayLearn(std::string_view nickname, Time now);
    // Counts nodes a line of the nickname added.
    void learned(std::string_view nickname, std::size_t nodes, Time now);
    // True at most once a minute per nickname: whether to log that it teaches too fast.
    bool warnTooFast(std::string_view nickname, Time now);

private:
    struct Rate {
        // When each node counted in the window was added, oldest first.
        std::deque<Time> added;
        std::optional<Time> warned;
    };
    struct Ignore {
        std::string nickname;
        std::optional<Time> until;
        std::size_t order = 0;
    };

    // The rate record of a nickname, with the nodes older than the window dropped.
    Rate& rateOf(std::string_view nickname, Time now);
    // Drops the records of nicknames that have nothing left in the window, now and then.
    void sweepRates(Time now);

    bool m_learning = true;
    int m_learnRate = 0;
    // By folded nickname.
    std::unordered_map<std::string, Ignore> m_ignored;
    std::size_t m_nextOrder = 0;
    std::unordered_map<std::string, Rate> m_rates;
    std::size_t m_sinceSweep = 0;
};
