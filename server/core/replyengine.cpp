#include "replyengine.h"

#include <utility>

#include "chatlines.h"
#include "dialogqueries.h"
#include "visibletext.h"

namespace {

const std::string KnownTag = "Parleyvane(Known response): ";
const std::string FoundTag = "Parleyvane(Found response): ";
const std::string RandomTag = "Parleyvane(Random repsonse): ";
const std::string PassOnTag = "Parleyvane(Question to other client): ";

// The history text of a learned answer; no quotation mark closes the question.
std::string learnedLine(const std::string& sentence, const std::string& question) {
    std::string line;
    line.reserve(sentence.size() + question.size() + 32);
    line.append("Added answer \"").append(sentence).append("\" to question \"").append(question);
    return line;
}

}  // namespace

ReplyEngine::ReplyEngine(Shared shared) : m_shared(std::move(shared)) {}

void ReplyEngine::setAnswerWait(int seconds) {
    m_answerWait = seconds;
}

int ReplyEngine::answerWait() const {
    return m_answerWait;
}

void ReplyEngine::cutWaits() {
    {
        std::lock_guard lock(m_waitLock);
        m_cutWaits = true;
    }
    m_waitCut.notify_all();
}

void ReplyEngine::setBeforeDraw(std::function<void()> hook) {
    std::lock_guard lock(m_shared.lock);
    m_beforeDraw = std::move(hook);
}

void ReplyEngine::waitForAnswer(LineConnection& connection, std::chrono::milliseconds wait) {
    // The thread reads nothing meanwhile, so it lifts its client's write limit itself once the
    // client has taken all output (a line passed on to it, say): an idle client is then judged by
    // keepalive alone, however long the wait.
    const auto slice =
        connection.WriteDeadline > std::chrono::milliseconds::zero() ? connection.WriteDeadline : wait;
    const auto end = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(m_waitLock);
    while (!m_cutWaits) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        if (m_waitCut.wait_until(lock, std::min(end, now + slice), [this] { return m_cutWaits; })) {
            return;
        }
        lock.unlock();
        connection.LiftWriteDeadlineIfDrained();
        lock.lock();
    }
}

void ReplyEngine::turn(const std::shared_ptr<LineConnection>& connection, int slot) {
    const std::string line = connection->ReadLine();
    if (!chatlines::isSayLine(line)) {
        return;
    }
    // Texts enter the tree in a form its file can carry, so the sentence is made storable once
    // here and used the same way by every step below.
    const std::string sentence = storableText(std::string(chatlines::sayText(line)));
    DialogTree& tree = m_shared.tree;
    RandomGenerator& random = m_shared.random;
    TTalk& talk = m_shared.talktable[slot];
    // What the lock is not needed for is made before it is taken: should the line be learned as
    // the answer to the bot's last line, its history and log texts. Only this connection's thread
    // changes its own slot's last line, so the thread reads it here without the lock.
    std::string added;
    std::string addedLog;
    if (!talk.lastresponse.empty()) {
        added = learnedLine(sentence, talk.lastresponse);
        addedLog = visibleText(": " + added);
    }

    Lock lock(m_shared.lock);
    // Only this connection's thread gives its slot up, so the slot is still its own. Should it
    // not be, the lookup logs that the connection is in no slot, and the turn ends.
    if (talk.connection.get() != connection.get()) {
        m_shared.gettalkbythread(connection.get());
        return;
    }
    ++m_counters.lines;
    ++talk.lines;
    TurnLearning& learning = m_shared.learning;
    // The learning policy may hold the line back from the tree (learning off, an ignored client,
    // a blocked word, a client that teaches too fast) without changing how it is answered.
    const TurnLearning::Line rules =
        learning.judge(talk.nickname, sentence, !talk.lastresponse.empty() || !nodeexists(tree, sentence));
    if (!talk.lastresponse.empty()) {
        if (rules.learn) {
            learning.learnAnswer(tree, talk.lastresponse, sentence, talk.nickname, m_shared.addressOf(slot),
                                 rules);
            ++m_counters.learnedAnswers;
            m_shared.log(addedLog);
            talk.history.push_back(std::move(added));
        }
        talk.lastresponse.clear();
    }
    if (rules.learn && !nodeexists(tree, sentence)) {
        learning.learnQuestion(tree, sentence, talk.nickname, m_shared.addressOf(slot), rules);
        ++m_counters.learnedQuestions;
    }
    learning.countAsked(tree, sentence, rules);
    const std::string answer = learning.answer(tree, sentence, random);

    // A question held back while a word in it was blocked is never passed on.
    if (!m_shared.pendingquestion.empty() && !learning.sayable(m_shared.pendingquestion)) {
        m_shared.pendingquestion.clear();
    }
    if (!m_shared.pendingquestion.empty()) {
        const std::string question = m_shared.pendingquestion;
        // The question is taken off while it is written, so no other turn passes it on twice.
        m_shared.pendingquestion.clear();
        if (passOn(lock, slot, talk.nickname, question)) {
            return;
        }
        // A lone client, or nobody else to ask: answer the client's own line.
        if (!answer.empty()) {
            answerClient(lock, connection, slot, FoundTag, answer);
        } else {
            answerClient(lock, connection, slot, RandomTag, learning.whatever(tree, random));
        }
        return;
    }

    if (!answer.empty()) {
        answerClient(lock, connection, slot, KnownTag, answer);
        return;
    }

    // No answer yet: hold the sentence for other clients, give the operator and the other
    // clients the answer wait to supply one, then answer or put a question back.
    if (rules.mayPend) {
        m_shared.pendingquestion = sentence;
    }
    const auto wait = std::chrono::seconds(m_answerWait.load());
    lock.unlock();
    waitForAnswer(*connection, wait);
    lock.lock();
    const std::string found = learning.answer(tree, sentence, random);
    if (!found.empty()) {
        answerClient(lock, connection, slot, FoundTag, found);
    } else {
        answerClient(lock, connection, slot, RandomTag, learning.randomResponse(tree, random));
    }
}

// Recording first saves taking the lock a second time for every line; a write that fails takes
// the record back, so a failed answer leaves no history line and no last line, as if it had been
// recorded only after the write.
void ReplyEngine::answerClient(Lock& lock, const std::shared_ptr<LineConnection>& connection, int slot,
                               const std::string& tag, const std::string& text) {
    // Only this connection's thread adds to or empties its own slot, so the slot and the record
    // are still there if the write fails.
    TTalk& talk = m_shared.talktable[slot];
    ++(tag == KnownTag   ? m_counters.answersKnown
       : tag == FoundTag ? m_counters.answersFound
                         : m_counters.answersRandom);
    talk.history.push_back(tag + text);
    talk.lastresponse = text;
    lock.unlock();
    try {
        connection->WriteLine(chatlines::fittingSayLine(text));
    } catch (...) {
        lock.lock();
        talk.history.pop_back();
        talk.lastresponse.clear();
        throw;
    }
}

// A target is written to only if its socket takes the line at once, so this thread never waits
// on another client's peer. A target that cannot take it drops out and the draw goes on among
// the others; a write that fails is that target's failure: its own thread ends its connection,
// and this turn goes on as if it had not qualified.
bool ReplyEngine::passOn(Lock& lock, int slot, const std::string& nickname, const std::string& question) {
    std::array<bool, TalkSlotCount> excluded{};
    while (m_shared.clientcount != 1) {
        const int other = chooseOtherClient(nickname, excluded);
        if (other < 0) {
            return false;
        }
        excluded[other] = true;
        const std::shared_ptr<LineConnection> target = m_shared.talktable[other].connection;
        lock.unlock();
        bool passed = false;
        try {
            passed = target->TryWriteLine(chatlines::fittingSayLine(question));
        } catch (...) {
            target->HangUp();
        }
        lock.lock();
        if (passed) {
            ++m_counters.passedOn;
            m_shared.talktable[slot].history.push_back(PassOnTag + question);
            return true;
        }
    }
    return false;
}

int ReplyEngine::chooseOtherClient(const std::string& nickname,
                                   const std::array<bool, TalkSlotCount>& excluded) {
    // The slots that qualify are decided once: a connection can close at any moment without the
    // lock, and a draw among slots of which none qualifies any more would never end. A target
    // that closed after the decision fails its write and drops out.
    std::array<bool, TalkSlotCount> qualifies{};
    bool any = false;
    for (int slot = 0; slot < TalkSlotCount; ++slot) {
        const TTalk& talk = m_shared.talktable[slot];
        qualifies[slot] = !excluded[slot] && !talk.nickname.empty() && talk.nickname != nickname &&
                          talk.connection && talk.connection->IsConnected() &&
                          m_shared.learning.mayReceive(talk.nickname);
        any = any || qualifies[slot];
    }
    if (!any) {
        return -1;
    }
    if (m_beforeDraw) {
        m_beforeDraw();
    }
    // Every slot is drawn with the same chance and drawn again until it is one of them, so each
    // of them is equally likely.
    for (;;) {
        const auto slot = static_cast<int>(m_shared.random.draw(TalkSlotCount));
        if (qualifies[slot]) {
            return slot;
        }
    }
}
