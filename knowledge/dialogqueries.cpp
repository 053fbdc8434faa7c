#include "dialogqueries.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t QuestionLevel = 1;
constexpr std::uint32_t AnswerLevel = 2;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = upper(c);
    }
    return out;
}

// Compares a node's text with a sentence that is already upper-cased.
bool equalsCaseBlind(std::string_view text, const std::string& upperSentence) {
    if (text.size() != upperSentence.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != upperSentence[i]) {
            return false;
        }
    }
    return true;
}

// The tree holds only storable texts (storableText), so a sentence is looked for in the form it
// would be stored in; otherwise a learned sentence such as " hi" could never be found again.
std::string storedForm(std::string_view sentence) {
    return isStorableText(sentence) ? std::string(sentence) : storableText(std::string(sentence));
}

std::optional<std::size_t> firstQuestion(const DialogTree& tree, const std::string& text) {
    const std::size_t n = tree.count();
    for (std::size_t i = tree.nextQuestionOfLength(0, text.size()); i < n;
         i = tree.nextQuestionOfLength(i + 1, text.size())) {
        if (tree.text(i) == text) {
            return i;
        }
    }
    return std::nullopt;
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
    const std::string wanted = upperAscii(storedForm(sentence));
    const std::size_t n = tree.count();
    std::optional<std::size_t> answer;
    // Questions of another length can never match, so the scan skips straight past them.
    for (std::size_t i = tree.nextQuestionOfLength(0, wanted.size()); i < n;
         i = tree.nextQuestionOfLength(i + 1, wanted.size())) {
        if (!equalsCaseBlind(tree.text(i), wanted)) {
            continue;
        }
        if (!tree.hasChildren(i)) {
            return {};
        }
        // The answers are the run of level-2 nodes right after the question.
        std::size_t run = 0;
        while (i + 1 + run < n && tree.level(i + 1 + run) == AnswerLevel) {
            ++run;
        }
        answer = i + 1 + random.draw(run);
    }
    return answer ? std::string(tree.text(*answer)) : std::string();
}

std::string randomgreeting(const DialogTree& tree, RandomGenerator& random) {
    return getanswerfromlist(tree, "--Greetings--", random);
}

std::string getwhateverresponse(const DialogTree& tree, RandomGenerator& random) {
    return getanswerfromlist(tree, "--Whatever--", random);
}

std::string getrandomresponse(const DialogTree& tree, RandomGenerator& random) {
    std::vector<std::size_t> questions;
    const std::size_t n = tree.count();
    for (std::size_t i = 0; i < n; ++i) {
        if (tree.level(i) == QuestionLevel) {
            questions.push_back(i);
        }
    }
    if (questions.empty()) {
        return {};
    }
    for (auto it = questions.rbegin(); it != questions.rend(); ++it) {
        if (!tree.hasChildren(*it)) {
            return std::string(tree.text(*it));
        }
    }
    // The last question is left out of the draw unless it is the only one.
    return std::string(tree.text(questions[random.draw(questions.size() - 1)]));
}

bool nodeexists(const DialogTree& tree, std::string_view text) {
    return firstQuestion(tree, storedForm(text)).has_value();
}

void addquestion(DialogTree& tree, std::string sentence) {
    tree.appendChild(rootForQuestions(tree), std::move(sentence));
}

void addanswer(DialogTree& tree, std::string_view question, std::string answer) {
    const std::string wanted = storedForm(question);
    std::optional<std::size_t> found = firstQuestion(tree, wanted);
    if (!found) {
        found = tree.appendChild(rootForQuestions(tree), wanted);
    }
    tree.appendChild(*found, std::move(answer));
}
