/*
 * Applies the learning state to one reply turn: judge() turns a client's line into a Line of flags
 * and a timestamp, which learnAnswer, learnQuestion and countAsked then obey, so judge comes first
 * in the turn. The learn calls add nodes through addanswer or addquestion, record the client as
 * teacher at the line's time, and feed the node count back to the policy's learn rate. The reply
 * calls pass the blocked-word list to the screened reply functions.
 */
#include "turnlearning.h"

#include <utility>

#include "dialogqueries.h"
#include "screenedreplies.h"

TurnLearning::TurnLearning(LearningState& state, std::function<void(const std::string&)> log)
    : m_state(state), m_log(std::move(log)) {}

TurnLearning::Line TurnLearning::judge(const std::string& nickname, std::string_view sentence,
                                       bool wouldLearn) {
    Line line;
    // One clock reading serves the whole line, so the ignore test, the rate test, the teacher
    // records and the learned count all share the same time.
    line.time = m_state.clock();
    LearningPolicy& policy = m_state.settings.policy();
    // A blocked line is answered as if learning were off, and is neither passed on nor counted;
    // an ignored client's line is answered as if learning were off, and never passed on.
    const bool blocked = m_state.settings.blocked().blocks(sentence);
    const bool ignored = policy.isIgnored(nickname, line.time);
    line.countAsked = !blocked;
    line.mayPend = !blocked && !ignored;
    line.learn = policy.learning() && !blocked && !ignored;
    // The rate limit is consulted only for a line that would add a node; warnTooFast alone decides
    // whether this refusal is logged.
    if (line.learn && wouldLearn && !policy.mayLearn(nickname, line.time)) {
        line.learn = false;
        if (policy.warnTooFast(nickname, line.time)) {
            m_log(": " + nickname + " teaches too fast; not learning from " + nickname + " for now");
        }
    }
    return line;
}

void TurnLearning::learnAnswer(DialogTree& tree, const std::string& question, const std::string& answer,
                               const std::string& nickname, const std::string& address, const Line& line) {
    const AddedAnswer added = addanswer(tree, question, answer);
    // A question node is reported only when addanswer made one for the answer, and then it gets
    // the same teacher as the answer.
    if (added.question) {
        m_state.teachers.taught(tree, *added.question, nickname, address, line.time);
    }
    m_state.teachers.taught(tree, added.answer, nickname, address, line.time);
    // The count given to the learn rate is the number of nodes added: 2 with a new question,
    // otherwise 1.
    m_state.settings.policy().learned(nickname, added.question ? 2 : 1, line.time);
}

void TurnLearning::learnQuestion(DialogTree& tree, const std::string& sentence, const std::string& nickname,
                                 const std::string& address, const Line& line) {
    const std::size_t added = addquestion(tree, sentence);
    m_state.teachers.taught(tree, added, nickname, address, line.time);
    m_state.settings.policy().learned(nickname, 1, line.time);
}

void TurnLearning::countAsked(const DialogTree& tree, std::string_view sentence, const Line& line) {
    if (!line.countAsked) {
        return;
    }
    // A sentence that matches no question counts as nothing.
    if (const std::optional<NodeId> question = askedQuestion(tree, sentence)) {
        m_state.askCounts.asked(tree, *question, line.time);
    }
}

bool TurnLearning::mayReceive(const std::string& nickname) {
    LearningPolicy& policy = m_state.settings.policy();
    // The clock is read only when some client is ignored at all.
    return !policy.hasIgnores() || !policy.isIgnored(nickname, m_state.clock());
}

bool TurnLearning::sayable(std::string_view text) const {
    return !m_state.settings.blocked().blocks(text);
}

std::string TurnLearning::answer(const DialogTree& tree, std::string_view sentence,
                                 RandomGenerator& random) const {
    return screenedAnswer(tree, sentence, random, m_state.settings.blocked());
}

std::string TurnLearning::greeting(const DialogTree& tree, RandomGenerator& random) const {
    return screenedGreeting(tree, random, m_state.settings.blocked());
}

std::string TurnLearning::whatever(const DialogTree& tree, RandomGenerator& random) const {
    return screenedWhatever(tree, random, m_state.settings.blocked());
}

std::string TurnLearning::randomResponse(const DialogTree& tree, RandomGenerator& random) const {
    return screenedRandomResponse(tree, random, m_state.settings.blocked());
}
