#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dialogtree.h"
#include "randomgenerator.h"

// The bot's queries and learning over a DialogTree. They find questions through the tree's
// QuestionIndex and give what a scan in pre-order would give, drawing from the generator just as
// often and in the same order; the caller holds the server's lock for the whole call. A sentence or question
// text is looked for in the form the tree stores it (storableText), so what was learned is found again.

// An answer of the question matching the sentence case-blind (ASCII letters only), or "".
std::string getanswerfromlist(const DialogTree& tree, std::string_view sentence, RandomGenerator& random);
// An answer of "--Greetings--", or "".
std::string randomgreeting(const DialogTree& tree, RandomGenerator& random);
// An answer of "--Whatever--", or "".
std::string getwhateverresponse(const DialogTree& tree, RandomGenerator& random);
// The last unanswered question, else one of the first m - 1 questions at random; "" without questions.
std::string getrandomresponse(const DialogTree& tree, RandomGenerator& random);
// True when a question (level 1) has exactly this text.
bool nodeexists(const DialogTree& tree, std::string_view text);
// Where learning put its nodes, as flat indexes (valid until the tree changes again), so the
// caller can say who taught them.
struct AddedAnswer {
    // The question made for the answer, when there was none with its text.
    std::optional<std::size_t> question;
    std::size_t answer = 0;
};

// Appends the sentence as the last question under node 0 (creating a "Root" node 0 in an empty tree,
// so that learning never fails); gives the new question's flat index.
std::size_t addquestion(DialogTree& tree, std::string sentence);
// Appends the answer under the first question with exactly this text, else under a new question
// appended under node 0.
AddedAnswer addanswer(DialogTree& tree, std::string_view question, std::string answer);
