/*
 * Checks AnswerList against a std::vector<NodeId> model: 200 rounds of 40 random pushes and
 * erases, comparing ids, empty() and back() after each step, and on every seventh step also
 * copy-constructing, copy-assigning over a three-element list, move-constructing and
 * move-assigning back into the original.
 */
#include "answerlist.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

// Copies the ids range into a vector so the whole contents compare in one ASSERT_EQ.
std::vector<NodeId> idsOf(const AnswerList& list) {
    return {list.ids().begin(), list.ids().end()};
}

// Random pushes and erases across the step from ids in place to ids on the heap and back, with
// copies and moves along the way, against a vector.
TEST(AnswerList, FollowsAVectorThroughGrowthErasesCopiesAndMoves) {
    // The fixed seed makes every run replay the same sequence.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        AnswerList list;
        std::vector<NodeId> expected;
        for (int step = 0; step < 40; ++step) {
            // Once the model is non-empty about one step in three erases and the rest push, so
            // lists mostly grow.
            if (!expected.empty() && random() % 3 == 0) {
                const std::size_t at = random() % expected.size();
                list.eraseAt(at);
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                const auto id = static_cast<NodeId>(random());
                list.push_back(id);
                expected.push_back(id);
            }
            ASSERT_EQ(idsOf(list), expected);
            ASSERT_EQ(list.empty(), expected.empty());
            if (!expected.empty()) {
                ASSERT_EQ(list.back(), expected.back());
            }
            if (step % 7 == 0) {
                AnswerList copy(list);
                AnswerList assigned;
                // A non-empty target makes the assignment replace existing contents rather than
                // fill an empty list.
                assigned.push_back(1);
                assigned.push_back(2);
                assigned.push_back(3);
                assigned = copy;
                AnswerList moved(std::move(copy));
                ASSERT_EQ(idsOf(moved), expected);
                ASSERT_EQ(idsOf(assigned), expected);
                list = std::move(moved);
                ASSERT_EQ(idsOf(list), expected);
            }
        }
    }
}

}  // namespace
