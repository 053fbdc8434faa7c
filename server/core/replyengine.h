#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dialogtree.h"
#include "lineconnection.h"
#include "randomgenerator.h"
#include "servercounters.h"
#include "serverlock.h"
#include "ttalk.h"
#include "turnlearning.h"

// The bot's side of a conversation. One turn reads a client's line, learns from it and answers
// at once, or holds the sentence as the pending question, waits the answer wait and then answers
// or puts a question back, or passes the pending question on to another client. The engine keeps
// no conversation of its own: it works on the server's slots, pending question and tree.
class ReplyEngine {
public:
    // The server's state a turn reads and changes. The server owns all of it and guards all of it
    // with `lock`; a turn calls `log` and `gettalkbythread` with the lock held. `log` takes a text
    // whose control bytes are already shown as escapes.
    struct Shared {
        ServerLock& lock;
        TalkTable& talktable;
        std::string& pendingquestion;
        const int& clientcount;
        DialogTree& tree;
        RandomGenerator& random;
        std::function<void(const std::string&)> log;
        std::function<int(const LineConnection*)> gettalkbythread;
        // What may be learned from a line and said, and who taught what.
        TurnLearning& learning;
        // The address (without the port) of the client in a slot.
        std::function<std::string(int)> addressOf;
    };

    explicit ReplyEngine(Shared shared);

    ReplyEngine(const ReplyEngine&) = delete;
    ReplyEngine& operator=(const ReplyEngine&) = delete;

    // One turn of the connection's conversation, on the connection's own thread; slot is the one
    // the connection holds, which only that thread gives up. A failure of this connection (or of
    // a passed-on question's write that counts as this turn's) is thrown and abandons the rest of
    // the turn.
    void turn(const std::shared_ptr<LineConnection>& connection, int slot);

    // The answer wait in seconds, read at the start of every wait.
    void setAnswerWait(int seconds);
    int answerWait() const;
    // Ends every answer wait now and any that begins later, so turns end within moments when the
    // program must end.
    void cutWaits();

    // What the turns have done so far (the connection counts stay zero); read with the lock held.
    const ServerCounters& counters() const { return m_counters; }

    // Test seam: runs under the server lock once a pass-on has decided which clients qualify and
    // before it draws one of them, so a test can make a target leave in between.
    void setBeforeDraw(std::function<void()> hook);

private:
    using Lock = std::unique_lock<ServerLock>;

    // Records the line in the client's history and as the bot's last line, then writes it.
    void answerClient(Lock& lock, const std::shared_ptr<LineConnection>& connection, int slot,
                      const std::string& tag, const std::string& text);
    // Writes the question to a client drawn among the others, for the client in slot; false when
    // nobody took it.
    bool passOn(Lock& lock, int slot, const std::string& nickname, const std::string& question);
    // A random slot, other than `excluded` ones, whose client has another nickname and an open
    // connection; -1 when there is none. The lock must be held.
    int chooseOtherClient(const std::string& nickname, const std::array<bool, TalkSlotCount>& excluded);
    // The time asked, or less once cutWaits() was called; lifts the connection's write limit
    // once its output is gone, as its reader would.
    void waitForAnswer(LineConnection& connection, std::chrono::milliseconds wait);

    Shared m_shared;
    std::atomic<int> m_answerWait{5};
    std::function<void()> m_beforeDraw;  // guarded by the server lock
    ServerCounters m_counters;           // guarded by the server lock

    std::mutex m_waitLock;
    std::condition_variable m_waitCut;
    bool m_cutWaits = false;
};
