#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "dialogtree.h"
#include "learningstate.h"
#include "randomgenerator.h"

// What a turn of the reply engine asks of the learning policy: whether a client's line may be
// learned and passed on, the learning itself with who taught it, the ask counts, and the replies
// with blocked nodes left out. Every call is made with the server lock held, within the turn.
class TurnLearning {
public:
    // How one line of a client is treated.
    struct Line {
        // Its answer and question go into the tree.
        bool learn = true;
        // It may become the pending question, and so be passed on to another client.
        bool mayPend = true;
        // It counts as asking the question it matches.
        bool countAsked = true;
        // When it was said.
        std::chrono::sys_seconds time{};
    };

    // log adds a server log line (the lock is held when it is called).
    TurnLearning(LearningState& state, std::function<void(const std::string&)> log);

    // Decides how a line is treated. wouldLearn says whether it would add a node at all; only
    // then does the learn rate count, and say once a minute that the client teaches too fast.
    Line judge(const std::string& nickname, std::string_view sentence, bool wouldLearn);
    // addanswer, with the client as the teacher of the answer and of a question made for it.
    void learnAnswer(DialogTree& tree, const std::string& question, const std::string& answer,
                     const std::string& nickname, const std::string& address, const Line& line);
    // addquestion, with the client as the question's teacher.
    void learnQuestion(DialogTree& tree, const std::string& sentence, const std::string& nickname,
                       const std::string& address, const Line& line);
    // Counts the line as asking the question the bot looks up for it, if there is one.
    void countAsked(const DialogTree& tree, std::string_view sentence, const Line& line);

    // Whether a client may be sent a passed-on question: it is not ignored.
    bool mayReceive(const std::string& nickname);
    // Whether the bot may say the text: it holds no blocked word.
    bool sayable(std::string_view text) const;

    // The bot's replies, without anything that holds a blocked word.
    std::string answer(const DialogTree& tree, std::string_view sentence, RandomGenerator& random) const;
    std::string greeting(const DialogTree& tree, RandomGenerator& random) const;
    std::string whatever(const DialogTree& tree, RandomGenerator& random) const;
    std::string randomResponse(const DialogTree& tree, RandomGenerator& random) const;

private:
    LearningState& m_state;
    std::function<void(const std::string&)> m_log;
};
