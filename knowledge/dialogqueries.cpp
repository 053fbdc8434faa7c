#include "dialogqueries.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "asciicase.h"

namespace {

// The tree holds only storable texts (storableText), so a sentence is looked for in the form it
// would be stored in; otherwise a learned sentence such as " hi" could never be found again.
std::string storedForm(std::string_view sentence) {
    return isStorableText(sentence) ? std::string(sentence) : storableText(std::string(sentence));
}

// The first question in pre-order whose text is exactly this one.
std::optional<NodeId> firstQuestion(const DialogTree& tree, const std::string& text) {
    std::optional<NodeId> found;
    tree.questions().forEachCandidate(QuestionIndex::foldedHash(text), [&](NodeId question) {
        if (*tree.textOf(question) == text) {
            found = question;
        }
        return !found;
    });
    return found;
}

// New questions go under node 0; an empty tree first gets a "Root" so that learning never fails.
std::size_t rootForQuestions(DialogTree& tree) {
    if (tree.count() == 0) {
        tree.appendChild(std::nullopt, "Root");
    }
    return 0;
}

}  // namespace

std::string getanswerfromlist(const DialogTree& tree, std::string_view sentence, RandomGenerator& random) {
    const std::string wanted = storedForm(sentence);
    const QuestionIndex& questions = tree.questions();
    std::optional<NodeId> answer;
    bool unanswered = false;
    // Every matching question in pre-order: the first one without answers ends the search with
    // no answer; otherwise each one draws over its answers and the last draw stands.
    questions.forEachCandidate(QuestionIndex::foldedHash(wanted), [&](NodeId question) {
        if (!asciicase::equal(*tree.textOf(question), wanted)) {
            return true;
        }
        const auto answers = questions.answers(question);
        if (answers.empty()) {
            unanswered = true;
            return false;
        }
        answer = answers[random.draw(questions.answerRun(question))];
        return true;
    });
    if (unanswered || !answer) {
        return {};
    }
    return std::string(*tree.textOf(*answer));
}

std::string randomgreeting(const DialogTree& tree, RandomGenerator& random) {
    return getanswerfromlist(tree, "--Greetings--", random);
}

std::string getwhateverresponse(const DialogTree& tree, RandomGenerator& random) {
    return getanswerfromlist(tree, "--Whatever--", random);
}

std::string getrandomresponse(const DialogTree& tree, RandomGenerator& random) {
    const QuestionIndex& questions = tree.questions();
    if (questions.questionCount() == 0) {
        return {};
    }
    if (const std::optional<NodeId> unanswered = questions.lastUnanswered()) {
        return std::string(*tree.textOf(*unanswered));
    }
    // The last question is left out of the draw unless it is the only one.
    return std::string(*tree.textOf(questions.questionAt(random.draw(questions.questionCount() - 1))));
}

bool nodeexists(const DialogTree& tree, std::string_view text) {
    return firstQuestion(tree, storedForm(text)).has_value();
}

std::size_t addquestion(DialogTree& tree, std::string sentence) {
    return tree.appendChild(rootForQuestions(tree), std::move(sentence));
}

AddedAnswer addanswer(DialogTree& tree, std::string_view question, std::string answer) {
    const std::string wanted = storedForm(question);
    if (const std::optional<NodeId> found = firstQuestion(tree, wanted)) {
        return {std::nullopt, tree.appendChildOf(*found, std::move(answer))};
    }
    const std::size_t added = tree.appendChild(rootForQuestions(tree), wanted);
    return {added, tree.appendChild(added, std::move(answer))};
}
