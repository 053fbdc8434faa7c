// One turn of a client's conversation: read a line, learn from it and answer, wait, or pass the
// pending question on to another client.

#include <algorithm>
#include <chrono>
#include <thread>

#include "chatlines.h"
#include "chatserver.h"
#include "dialogqueries.h"

namespace {

const std::string KnownTag = "Parleyvane(Known response): ";
const std::string FoundTag = "Parleyvane(Found response): ";
const std::string RandomTag = "Parleyvane(Random repsonse): ";
const std::string PassOnTag = "Parleyvane(Question to other client): ";

std::uint32_t millisecondTick() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void delay(std::uint32_t ms) {
    const std::uint32_t start = millisecondTick();
    for (;;) {
        const std::uint32_t elapsed = millisecondTick() - start;
        if (elapsed >= ms) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms - elapsed));
    }
}

int ChatServer::chooseOtherClient(const std::string& nickname, const std::array<bool, SlotCount>& excluded) {
    const auto qualifies = [&](int slot) {
        const TTalk& talk = talktable[slot];
        return !excluded[slot] && !talk.nickname.empty() && talk.nickname != nickname && talk.connection &&
               talk.connection->IsConnected();
    };
    // The draw below only ends when some slot qualifies.
    bool any = false;
    for (int slot = 0; slot < SlotCount && !any; ++slot) {
        any = qualifies(slot);
    }
    if (!any) {
        return -1;
    }
    for (;;) {
        const auto slot = static_cast<int>(m_random.draw(SlotCount));
        if (qualifies(slot)) {
            return slot;
        }
    }
}

void ChatServer::ServerExecute(const std::shared_ptr<LineConnection>& connection) {
    const std::string line = connection->ReadLine();
    if (!chatlines::isSayLine(line)) {
        return;
    }
    // Texts enter the tree in a form its file can carry, so the sentence is made storable once
    // here and used the same way by every step below.
    const std::string sentence = storableText(std::string(chatlines::sayText(line)));

    // Answers the current client: records the line in its history and as the bot's last line,
    // then writes it without the lock. Recording first saves taking the lock a second time for
    // every line; a write that fails takes the record back, so a failed answer leaves no history
    // line and no last line, as if it had been recorded only after the write.
    auto answerClient = [&](std::unique_lock<ServerLock>& lock, const std::string& tag,
                            const std::string& text) {
        const int slot = gettalkbythread(connection.get());
        if (slot < 0) {
            return;
        }
        // Only this connection's thread adds to or empties its own slot, so the slot and the
        // record are still there if the write fails.
        talktable[slot].history.push_back(tag + text);
        talktable[slot].lastresponse = text;
        lock.unlock();
        try {
            connection->WriteLine(chatlines::fittingSayLine(text));
        } catch (...) {
            lock.lock();
            talktable[slot].history.pop_back();
            talktable[slot].lastresponse.clear();
            throw;
        }
    };

    std::unique_lock lock(m_lock);
    int slot = gettalkbythread(connection.get());
    if (slot < 0) {
        return;
    }
    TTalk& talk = talktable[slot];
    if (!talk.lastresponse.empty()) {
        addanswer(m_tree, talk.lastresponse, sentence);
        const std::string added = "Added answer \"" + sentence + "\" to question \"" + talk.lastresponse;
        talk.history.push_back(added);
        log(": " + added);
        talk.lastresponse.clear();
    }
    if (!nodeexists(m_tree, sentence)) {
        addquestion(m_tree, sentence);
    }
    const std::string answer = getanswerfromlist(m_tree, sentence, m_random);

    if (!pendingquestion.empty()) {
        const std::string question = pendingquestion;
        // The question is taken off while it is written, so no other turn passes it on twice.
        pendingquestion.clear();
        // A target is written to only if its socket takes the line at once, so this thread never
        // waits on another client's peer. A target that cannot take it does not qualify and the
        // draw goes on among the others; a write that fails is that target's failure: its own
        // thread ends its connection, and this turn goes on as if it had not qualified.
        std::array<bool, SlotCount> excluded{};
        while (clientcount != 1) {
            const int other = chooseOtherClient(talk.nickname, excluded);
            if (other < 0) {
                break;
            }
            excluded[other] = true;
            const std::shared_ptr<LineConnection> target = talktable[other].connection;
            lock.unlock();
            bool passed = false;
            try {
                passed = target->TryWriteLine(chatlines::fittingSayLine(question));
            } catch (...) {
                target->HangUp();
            }
            lock.lock();
            if (passed) {
                slot = gettalkbythread(connection.get());
                if (slot >= 0) {
                    talktable[slot].history.push_back(PassOnTag + question);
                }
                return;
            }
        }
        // A lone client, or nobody else to ask: answer the client's own line.
        if (!answer.empty()) {
            answerClient(lock, FoundTag, answer);
        } else {
            answerClient(lock, RandomTag, getwhateverresponse(m_tree, m_random));
        }
        return;
    }

    if (!answer.empty()) {
        answerClient(lock, KnownTag, answer);
        return;
    }

    // No answer yet: hold the sentence for other clients, give the operator and the other
    // clients the answer wait to supply one, then answer or put a question back.
    pendingquestion = sentence;
    const auto wait = std::chrono::seconds(m_answerWait.load());
    lock.unlock();
    waitForAnswer(wait);
    lock.lock();
    const std::string found = getanswerfromlist(m_tree, sentence, m_random);
    if (!found.empty()) {
        answerClient(lock, FoundTag, found);
    } else {
        answerClient(lock, RandomTag, getrandomresponse(m_tree, m_random));
    }
}
