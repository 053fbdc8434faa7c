#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialogtree.h"
#include "learningstate.h"
#include "serverlock.h"

class TreeStore;

// The operator's controls over what the bot learns: one API that the window's pages and the
// control program both call, so each control acts the same wherever it is used. Every call takes
// the server lock for its own reads and changes (files are written and read without it); every
// change is journaled under that lock and logged like the window's own acts. Nicknames match
// case-blind (ASCII). Failures throw: std::invalid_argument or std::out_of_range for a value that
// cannot be used, DialogFileError for a file.
class LearningControls {
public:
    using Time = std::chrono::sys_seconds;

    struct IgnoredNickname {
        std::string nickname;
        // When the ignore ends by itself; nullopt: for good.
        std::optional<Time> until;
        bool operator==(const IgnoredNickname&) const = default;
    };
    struct LearnedNode {
        NodeId node = 0;
        Time time{};
        std::string nickname;
        std::string address;
        // A question (level 1); otherwise an answer.
        bool question = false;
        std::string text;
        // For an answer, the text of the node it answers; empty for a question.
        std::string answers;
        bool operator==(const LearnedNode&) const = default;
    };
    struct ForgetResult {
        // The nodes removed (or that would be, for a dry run), everything below them included.
        std::size_t removed = 0;
        // The file that keeps them; empty for a dry run or when nothing was removed.
        std::string file;
        bool operator==(const ForgetResult&) const = default;
    };
    struct UnansweredQuestion {
        NodeId node = 0;
        std::string question;
        std::uint32_t asked = 0;
        std::optional<Time> lastAsked;
        bool operator==(const UnansweredQuestion&) const = default;
    };

    // log adds a server log line with the lock held; removed reports the roots of subtrees a
    // forget removed, with the lock held.
    LearningControls(ServerLock& lock, DialogTree& tree, LearningState& state, TreeStore& store,
                     std::function<void(const std::string&)> log,
                     std::function<void(const std::vector<NodeId>&)> removed);

    // The learning switch: off, the bot answers as usual but adds no node.
    void setLearning(bool on);
    bool learning() const;
    // The most nodes one nickname may add in any 60 seconds; 0 for no limit. Throws
    // std::out_of_range outside 0..1,000,000.
    void setLearnRate(int nodesPerMinute);
    int learnRate() const;

    // Ignores a nickname for good, or for the duration (more than 0 s); replaces an earlier ignore
    // of it. Throws std::invalid_argument for an empty nickname or a duration not above zero.
    void ignore(const std::string& nickname, std::optional<std::chrono::seconds> duration = std::nullopt);
    // False when the nickname was not ignored.
    bool unignore(const std::string& nickname);
    // The ignores in force, in the order they were made.
    std::vector<IgnoredNickname> ignored();

    // Blocks words and phrases; gives how many were new. Throws std::invalid_argument, blocking
    // nothing, when an entry holds no word.
    std::size_t block(const std::vector<std::string>& entries);
    // Gives how many were blocked.
    std::size_t unblock(const std::vector<std::string>& entries);
    // The blocked entries in their kept form (lower case, one space between words), oldest first.
    std::vector<std::string> blocked() const;

    // The learned nodes still in the tree, newest first, at most `limit`: those taught by the
    // nickname if one is given, at `since` or later if given.
    std::vector<LearnedNode> learned(const std::string& by = {}, std::optional<Time> since = std::nullopt,
                                     std::size_t limit = 100) const;
    // The ids of the learned nodes still in the tree, oldest first, taught by the nickname if one
    // is given and, if `after` is given, learned after that node (ids grow as nodes are learned):
    // a list that shows them reads each row with learnedNode().
    std::vector<NodeId> learnedNodes(const std::string& by = {},
                                     std::optional<NodeId> after = std::nullopt) const;
    // One learned node, or nullopt when it has no teacher or is gone.
    std::optional<LearnedNode> learnedNode(NodeId node) const;

    // Forgets every node the nickname taught (at `since` or later if given) with the nodes below
    // them, after keeping them in a forgotten file beside the tree. A dry run only counts them.
    ForgetResult forget(const std::string& nickname, std::optional<Time> since = std::nullopt,
                        bool dryRun = false);
    // Puts the nodes of a forgotten file back under the same questions, with their teachers; a
    // question that is gone is made again. A name without a folder is looked for beside the
    // tree. Gives the number of nodes put back.
    std::size_t restore(const std::string& file);

    // The questions without an answer, most asked first (then most recently asked), at most
    // `limit`; questions never asked follow in tree order.
    std::vector<UnansweredQuestion> unanswered(std::size_t limit = 100) const;
    // Adds an answer, taught by the operator, to the question a client's line of that text
    // looks up (the first matching case-blind in tree order). False, changing nothing, when no
    // question matches or the text is empty.
    bool answer(const std::string& question, const std::string& text);

    // Test seam: the wall clock the controls and the turns read.
    void setClock(std::function<Time()> clock);

private:
    using Lock = std::lock_guard<ServerLock>;

    std::optional<LearnedNode> learnedNodeLocked(NodeId node) const;

    ServerLock& m_lock;
    DialogTree& m_tree;
    LearningState& m_state;
    TreeStore& m_store;
    std::function<void(const std::string&)> m_log;
    std::function<void(const std::vector<NodeId>&)> m_removed;
};
