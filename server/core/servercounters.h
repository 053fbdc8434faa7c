#pragma once

#include <cstdint>

// What the server has done since it was created, for the operator's statistics. Each count only
// grows; the server reads and changes them under its lock.
struct ServerCounters {
    // Say lines received from clients.
    std::uint64_t lines = 0;
    // Answers given at once from a question the tree knew.
    std::uint64_t answersKnown = 0;
    // Answers found after the answer wait, or while a pending question had nobody to go to.
    std::uint64_t answersFound = 0;
    // Random answers and questions put back, for want of a known answer.
    std::uint64_t answersRandom = 0;
    // Pending questions passed on to another client.
    std::uint64_t passedOn = 0;
    // Sentences that became new questions.
    std::uint64_t learnedQuestions = 0;
    // Replies stored as answers to the bot's last line.
    std::uint64_t learnedAnswers = 0;
    // Connections accepted.
    std::uint64_t connections = 0;
    // Connections turned away: no free slot, the per-address limit, or no thread for them.
    std::uint64_t refused = 0;
};
