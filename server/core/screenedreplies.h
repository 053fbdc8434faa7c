#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "blockedwords.h"
#include "dialogtree.h"
#include "randomgenerator.h"

// The bot's replies from the tree (dialogqueries) with every node that holds a blocked word left
// out, as if it were not there: the bot never says one. Without blocked words each is exactly
// its dialogqueries counterpart, draws included. Called with the server lock held.

// An answer of the question the sentence matches, or "" (a question whose answers are all
// blocked has none). The draw is uniform over the answers that are not blocked.
std::string screenedAnswer(const DialogTree& tree, std::string_view sentence, RandomGenerator& random,
                           const BlockedWords& blocked);
// An answer of "--Greetings--", or "".
std::string screenedGreeting(const DialogTree& tree, RandomGenerator& random, const BlockedWords& blocked);
// An answer of "--Whatever--", or "".
std::string screenedWhatever(const DialogTree& tree, RandomGenerator& random, const BlockedWords& blocked);
// The last unanswered question that is not blocked, else one of the others at random; "" when
// nothing is left to say.
std::string screenedRandomResponse(const DialogTree& tree, RandomGenerator& random,
                                   const BlockedWords& blocked);

// The question the bot looks up for a sentence: the first question in tree order that matches it
// case-blind (ASCII), if any.
std::optional<NodeId> askedQuestion(const DialogTree& tree, std::string_view sentence);
