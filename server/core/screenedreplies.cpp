#include "screenedreplies.h"

#include <span>
#include <vector>

#include "asciicase.h"
#include "dialogqueries.h"

namespace {

// A sentence in the form the tree would store it, as the queries look for it.
std::string storedForm(std::string_view sentence) {
    return isStorableText(sentence) ? std::string(sentence) : storableText(std::string(sentence));
}

bool sayable(const DialogTree& tree, NodeId node, const BlockedWords& blocked) {
    return !blocked.blocks(*tree.textOf(node));
}

// One of the answers that is not blocked, each equally likely. The first draw is the plain one,
// so a run without blocked answers draws exactly as the unscreened query; only a draw that hits
// a blocked answer looks at the whole run.
std::optional<NodeId> drawSayable(const DialogTree& tree, std::span<const NodeId> answers,
                                  RandomGenerator& random, const BlockedWords& blocked) {
    if (answers.empty()) {
        return std::nullopt;
    }
    const NodeId first = answers[random.draw(answers.size())];
    if (sayable(tree, first, blocked)) {
        return first;
    }
    std::vector<NodeId> left;
    for (const NodeId answer : answers) {
        if (sayable(tree, answer, blocked)) {
            left.push_back(answer);
        }
    }
    if (left.empty()) {
        return std::nullopt;
    }
    return left[random.draw(left.size())];
}

}  // namespace

std::string screenedAnswer(const DialogTree& tree, std::string_view sentence, RandomGenerator& random,
                           const BlockedWords& blocked) {
    if (blocked.empty()) {
        return getanswerfromlist(tree, sentence, random);
    }
    const std::string wanted = storedForm(sentence);
    const QuestionIndex& questions = tree.questions();
    std::optional<NodeId> answer;
    bool unanswered = false;
    // As getanswerfromlist: the first matching question without (sayable) answers ends the search
    // with none; otherwise the last draw stands.
    questions.forEachCandidate(QuestionIndex::foldedHash(wanted), [&](NodeId question) {
        if (!asciicase::equal(*tree.textOf(question), wanted)) {
            return true;
        }
        const auto answers = questions.answers(question);
        const std::size_t run = answers.empty() ? 0 : questions.answerRun(question);
        const std::optional<NodeId> drawn = drawSayable(tree, answers.first(run), random, blocked);
        if (!drawn) {
            unanswered = true;
            return false;
        }
        answer = drawn;
        return true;
    });
    if (unanswered || !answer) {
        return {};
    }
    return std::string(*tree.textOf(*answer));
}

std::string screenedGreeting(const DialogTree& tree, RandomGenerator& random, const BlockedWords& blocked) {
    return screenedAnswer(tree, "--Greetings--", random, blocked);
}

std::string screenedWhatever(const DialogTree& tree, RandomGenerator& random, const BlockedWords& blocked) {
    return screenedAnswer(tree, "--Whatever--", random, blocked);
}

std::string screenedRandomResponse(const DialogTree& tree, RandomGenerator& random,
                                   const BlockedWords& blocked) {
    if (blocked.empty()) {
        return getrandomresponse(tree, random);
    }
    const QuestionIndex& questions = tree.questions();
    const std::size_t count = questions.questionCount();
    if (count == 0) {
        return {};
    }
    for (std::size_t rank = questions.unansweredCount(); rank-- > 0;) {
        const NodeId question = questions.unansweredAt(rank);
        if (sayable(tree, question, blocked)) {
            return std::string(*tree.textOf(question));
        }
    }
    // As getrandomresponse, one of the first count - 1 questions (the only one when count is 1),
    // drawn again while the draw is blocked; when nearly all are, the first sayable one is taken.
    constexpr int Draws = 16;
    const std::size_t drawn = count == 1 ? 1 : count - 1;
    for (int attempt = 0; attempt < Draws; ++attempt) {
        const NodeId question = questions.questionAt(random.draw(drawn));
        if (sayable(tree, question, blocked)) {
            return std::string(*tree.textOf(question));
        }
    }
    constexpr std::size_t Scan = 4096;
    for (std::size_t rank = 0; rank < count && rank < Scan; ++rank) {
        const NodeId question = questions.questionAt(rank);
        if (sayable(tree, question, blocked)) {
            return std::string(*tree.textOf(question));
        }
    }
    return {};
}

std::optional<NodeId> askedQuestion(const DialogTree& tree, std::string_view sentence) {
    const std::string wanted = storedForm(sentence);
    std::optional<NodeId> found;
    tree.questions().forEachCandidate(QuestionIndex::foldedHash(wanted), [&](NodeId question) {
        if (asciicase::equal(*tree.textOf(question), wanted)) {
            found = question;
        }
        return !found;
    });
    return found;
}
