/*
 * Carries out the operator's learning controls over the shared tree and learning state. Each call
 * takes the server lock, reads or changes the settings, teachers, ask counts or tree, and logs its
 * changes through m_log while the lock is still held. Rows about learned nodes are built by
 * learnedNodeLocked, so learnedNode and learned describe a node the same way. learnedNodes
 * searches the teachers' entries as sorted by node id. A forget plans under the lock, writes the
 * forgotten file without it, then takes the lock again and removes nodes only if a fresh plan
 * still matches what the file holds; restore reads its file before taking the lock.
 */
#include "learningcontrols.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "dialogfile.h"
#include "forgetting.h"
#include "recordfields.h"
#include "screenedreplies.h"
#include "treestore.h"

namespace {

// A forget writes its file without the lock and removes the nodes once the tree still holds
// exactly what the file kept; a tree that changes that much meanwhile gets a few more tries.
constexpr int ForgetAttempts = 5;

}  // namespace

LearningControls::LearningControls(ServerLock& lock, DialogTree& tree, LearningState& state, TreeStore& store,
                                   std::function<void(const std::string&)> log,
                                   std::function<void(const std::vector<NodeId>&)> removed)
    : m_lock(lock),
      m_tree(tree),
      m_state(state),
      m_store(store),
      m_log(std::move(log)),
      m_removed(std::move(removed)) {}

void LearningControls::setLearning(bool on) {
    const Lock lock(m_lock);
    // The settings tell whether the switch actually moved, so turning learning on twice logs one
    // line.
    if (m_state.settings.setLearning(on)) {
        m_log(on ? ": Learning from clients is on" : ": Learning from clients is off");
    }
}

bool LearningControls::learning() const {
    const Lock lock(m_lock);
    return m_state.settings.policy().learning();
}

void LearningControls::setLearnRate(int nodesPerMinute) {
    // Checked before the lock is taken, so a bad value throws without touching the settings; the
    // bound is LearningPolicy::MaxLearnRate.
    if (nodesPerMinute < 0 || nodesPerMinute > LearningPolicy::MaxLearnRate) {
        throw std::out_of_range("The learn rate must be from 0 to " +
                                std::to_string(LearningPolicy::MaxLearnRate) + ".");
    }
    const Lock lock(m_lock);
    if (m_state.settings.setLearnRate(nodesPerMinute)) {
        // 0 means no limit and gets its own line; 30 logs "Learn rate: 30 nodes a minute per
        // client".
        m_log(nodesPerMinute == 0
                  ? std::string(": Learn rate: no limit")
                  : ": Learn rate: " + std::to_string(nodesPerMinute) + " nodes a minute per client");
    }
}

int LearningControls::learnRate() const {
    const Lock lock(m_lock);
    return m_state.settings.policy().learnRate();
}

void LearningControls::ignore(const std::string& nickname, std::optional<std::chrono::seconds> duration) {
    if (nickname.empty()) {
        throw std::invalid_argument("Which nickname should be ignored?");
    }
    // With no duration the ignore is for good; a given one must be positive.
    if (duration && duration->count() <= 0) {
        throw std::invalid_argument("An ignore must last more than 0 seconds.");
    }
    const Lock lock(m_lock);
    // The end is fixed as an absolute wall-clock time: a clock reading T and a duration of 600 s
    // give an ignore until T + 600 s.
    const std::optional<Time> until = duration ? std::optional(m_state.clock() + *duration) : std::nullopt;
    // Only a change reported by the settings is logged.
    if (m_state.settings.ignore(nickname, until)) {
        m_log(": Ignoring " + nickname +
              (duration ? " for " + std::to_string(duration->count()) + " seconds" : ""));
    }
}

bool LearningControls::unignore(const std::string& nickname) {
    const Lock lock(m_lock);
    // A nickname that was not ignored returns false without a log line.
    if (!m_state.settings.unignore(nickname)) {
        return false;
    }
    m_log(": No longer ignoring " + nickname);
    return true;
}

std::vector<LearningControls::IgnoredNickname> LearningControls::ignored() {
    const Lock lock(m_lock);
    std::vector<IgnoredNickname> list;
    // Asking the policy for the ignores in force drops those that have ended, so listing changes
    // the state and this method is not const; the nicknames are moved out of the returned entries.
    for (LearningPolicy::Ignored& entry : m_state.settings.policy().ignored(m_state.clock())) {
        list.push_back({std::move(entry.nickname), entry.until});
    }
    return list;
}

std::size_t LearningControls::block(const std::vector<std::string>& entries) {
    // Every entry is checked before the lock and before any is blocked, so one entry without a
    // word blocks none of them.
    for (const std::string& entry : entries) {
        if (BlockedWords::canonical(entry).empty()) {
            throw std::invalid_argument("\"" + entry + "\" holds no word to block.");
        }
    }
    const Lock lock(m_lock);
    std::size_t added = 0;
    for (const std::string& entry : entries) {
        // An entry already blocked is neither counted nor logged; the log shows the canonical
        // form, as kept.
        if (m_state.settings.block(entry)) {
            m_log(": Blocked \"" + BlockedWords::canonical(entry) + "\"");
            ++added;
        }
    }
    return added;
}

std::size_t LearningControls::unblock(const std::vector<std::string>& entries) {
    const Lock lock(m_lock);
    std::size_t removed = 0;
    // Unlike block, entries are not checked first: one that matches nothing is just not counted.
    for (const std::string& entry : entries) {
        if (m_state.settings.unblock(entry)) {
            m_log(": Unblocked \"" + BlockedWords::canonical(entry) + "\"");
            ++removed;
        }
    }
    return removed;
}

std::vector<std::string> LearningControls::blocked() const {
    const Lock lock(m_lock);
    return m_state.settings.blocked().entries();
}

std::optional<LearningControls::LearnedNode> LearningControls::learnedNode(NodeId node) const {
    const Lock lock(m_lock);
    return learnedNodeLocked(node);
}

std::optional<LearningControls::LearnedNode> LearningControls::learnedNodeLocked(NodeId node) const {
    // A node is a learned node only while it is still in the tree and has a teacher; for a gone
    // node the teacher is not looked up.
    const std::optional<std::string_view> text = m_tree.textOf(node);
    const std::optional<Teachers::Teacher> teacher = text ? m_state.teachers.teacherOf(node) : std::nullopt;
    if (!teacher) {
        return std::nullopt;
    }
    const std::optional<std::size_t> index = m_tree.indexOf(node);
    // Level 1 marks a question; any deeper node is an answer, and only then is its parent's text
    // read.
    const bool question = index && m_tree.level(*index) == 1;
    const std::optional<std::size_t> parent = index && !question ? m_tree.parent(*index) : std::nullopt;
    return LearnedNode{node,
                       teacher->time,
                       teacher->nickname,
                       teacher->address,
                       question,
                       std::string(*text),
                       parent ? std::string(m_tree.text(*parent)) : std::string()};
}

std::vector<NodeId> LearningControls::learnedNodes(const std::string& by, std::optional<NodeId> after) const {
    const Lock lock(m_lock);
    const std::vector<Teachers::Entry>& entries = m_state.teachers.entries();
    // upper_bound gives the first entry whose node id is greater than after: with entries 3, 5, 9
    // and after 5 the walk starts at 9, and with after 4 it starts at 5.
    const auto first =
        !after ? entries.begin()
               : std::upper_bound(entries.begin(), entries.end(), *after,
                                  [](NodeId id, const Teachers::Entry& entry) { return id < entry.node; });
    // One flag per teacher, indexed by an entry's who field, telling whether that teacher matches
    // by; it is read only when by is given.
    const std::vector<bool> who = m_state.teachers.whoMatching(by);
    std::vector<NodeId> nodes;
    // Without a nickname the list holds at most the remaining entries, so that much is reserved;
    // with one the count is not known ahead.
    nodes.reserve(by.empty() ? static_cast<std::size_t>(entries.end() - first) : 0);
    for (auto entry = first; entry != entries.end(); ++entry) {
        // Entries of nodes no longer in the tree are skipped.
        if ((by.empty() || who[entry->who]) && m_tree.textOf(entry->node)) {
            nodes.push_back(entry->node);
        }
    }
    return nodes;
}

std::vector<LearningControls::LearnedNode> LearningControls::learned(const std::string& by,
                                                                     std::optional<Time> since,
                                                                     std::size_t limit) const {
    const Lock lock(m_lock);
    const std::vector<Teachers::Entry>& entries = m_state.teachers.entries();
    const std::vector<bool> who = m_state.teachers.whoMatching(by);
    std::vector<LearnedNode> list;
    // Walks from the newest entry back and stops once limit rows are found; since is checked
    // against each entry's recorded time.
    for (auto entry = entries.rbegin(); entry != entries.rend() && list.size() < limit; ++entry) {
        if ((by.empty() || who[entry->who]) && (!since || recordfields::timeOf(entry->time) >= *since)) {
            // learnedNodeLocked also drops nodes that are gone, so they do not use up the limit.
            if (std::optional<LearnedNode> learned = learnedNodeLocked(entry->node)) {
                list.push_back(std::move(*learned));
            }
        }
    }
    return list;
}

LearningControls::ForgetResult LearningControls::forget(const std::string& nickname,
                                                        std::optional<Time> since, bool dryRun) {
    if (nickname.empty()) {
        throw std::invalid_argument("Whose nodes should be forgotten?");
    }
    // Each attempt plans under the lock, writes the file outside it and removes under it again;
    // after ForgetAttempts attempts in which the tree changed what the plan covered, the call
    // throws.
    for (int attempt = 0; attempt < ForgetAttempts; ++attempt) {
        forgetting::Plan plan;
        Time now{};
        {
            const Lock lock(m_lock);
            // The time passed to the file is read under the same lock as the plan.
            now = m_state.clock();
            plan = forgetting::plan(m_tree, m_state.teachers, nickname, since, !dryRun);
        }
        // A dry run, or a nickname with nothing to forget, returns the count without writing any
        // file, so the file name stays empty.
        if (dryRun || plan.nodes == 0) {
            return {plan.nodes, {}};
        }
        // Nothing is lost by a slip: the file is complete before any node goes.
        const std::string file = m_store.writeForgotten(now, plan.treeBytes, plan.teacherBytes);
        {
            const Lock lock(m_lock);
            // If the tree changed while the file was written, the plan is made again; it is used
            // only if it would write exactly the same bytes, otherwise this attempt removes
            // nothing.
            if (m_tree.version() != plan.version) {
                forgetting::Plan again = forgetting::plan(m_tree, m_state.teachers, nickname, since, true);
                if (again.treeBytes != plan.treeBytes || again.teacherBytes != plan.teacherBytes) {
                    plan.nodes = 0;
                } else {
                    plan = std::move(again);
                }
            }
            if (plan.nodes > 0) {
                forgetting::remove(m_tree, plan);
                // Teachers of nodes the removal took away are dropped, and the caller is told the
                // removed subtree roots, both still under the lock.
                m_state.teachers.dropMissing(m_tree);
                m_removed(plan.roots);
                m_log(": Forgot " + std::to_string(plan.nodes) + " nodes taught by " + nickname +
                      "; kept in \"" + file + "\"");
                return {plan.nodes, file};
            }
        }
        // Reached when this attempt removed nothing: the file holds nodes that are still in the
        // tree, so it is discarded before the next try.
        m_store.discardForgotten(file);
    }
    throw std::runtime_error("The tree kept changing while the nodes taught by " + nickname +
                             " were being forgotten; nothing was forgotten. Please try again.");
}

std::size_t LearningControls::restore(const std::string& file) {
    DialogTree forgotten;
    std::string path;
    // The file is read and parsed without the lock; path receives where it was found, for the log
    // line.
    const std::string teachers = m_store.readForgotten(file, forgotten, &path);
    const Lock lock(m_lock);
    // The count is logged even when it is zero.
    const std::size_t restored = forgetting::restore(m_tree, m_state.teachers, forgotten, teachers);
    m_log(": Restored " + std::to_string(restored) + " nodes from \"" + path + "\"");
    return restored;
}

std::vector<LearningControls::UnansweredQuestion> LearningControls::unanswered(std::size_t limit) const {
    const Lock lock(m_lock);
    const QuestionIndex& questions = m_tree.questions();
    std::vector<UnansweredQuestion> list;
    // First come the asked questions still in the tree that have no answer, each with how often
    // and when it was last asked.
    m_state.askCounts.forEach([&](NodeId question, const AskCounts::Count& count) {
        if (m_tree.textOf(question) && questions.answers(question).empty()) {
            list.push_back({question, {}, count.asked, count.last});
        }
    });
    // Only the first `limit` are put in order: the lock is held, and many may have been asked.
    const auto shown = list.begin() + static_cast<std::ptrdiff_t>(std::min(limit, list.size()));
    std::partial_sort(list.begin(), shown, list.end(),
                      [](const UnansweredQuestion& a, const UnansweredQuestion& b) {
                          // Most asked first, then the most recent last ask, then the lower node
                          // id, so equal rows come out in the same order on every call.
                          if (a.asked != b.asked) {
                              return a.asked > b.asked;
                          }
                          if (a.lastAsked != b.lastAsked) {
                              return a.lastAsked > b.lastAsked;
                          }
                          return a.node < b.node;
                      });
    // Rows past limit are dropped unsorted.
    list.erase(shown, list.end());
    // While room is left, never-asked questions follow in the order of the unanswered index; one
    // with an ask count is skipped, as it was listed above or cut by the limit. With limit 3 and
    // two asked questions, one never-asked question is added.
    for (std::size_t rank = 0; rank < questions.unansweredCount() && list.size() < limit; ++rank) {
        const NodeId question = questions.unansweredAt(rank);
        if (!m_state.askCounts.of(question)) {
            list.push_back({question, {}, 0, std::nullopt});
        }
    }
    for (UnansweredQuestion& entry : list) {
        // Texts are copied only for the rows kept, under the same lock that found them.
        entry.question = std::string(*m_tree.textOf(entry.node));
    }
    return list;
}

bool LearningControls::answer(const std::string& question, const std::string& text) {
    // An empty answer is refused before the lock is taken.
    if (text.empty()) {
        return false;
    }
    const Lock lock(m_lock);
    const std::optional<NodeId> found = askedQuestion(m_tree, question);
    if (!found) {
        return false;
    }
    // The new node is recorded as taught by the operator at the controls' clock, so it has a
    // teacher like a node a client taught.
    const std::size_t added = m_tree.appendChildOf(*found, text);
    m_state.teachers.taught(m_tree, added, Teachers::OperatorName, {}, m_state.clock());
    m_log(": Operator added answer \"" + std::string(m_tree.text(added)) + "\" to question \"" +
          std::string(*m_tree.textOf(*found)) + "\"");
    return true;
}

void LearningControls::setClock(std::function<Time()> clock) {
    // Replaced under the lock because controls and turns read the clock while holding it.
    const Lock lock(m_lock);
    m_state.clock = std::move(clock);
}
