/*
 * Drives a NodeSequence through thousands of random inserts, range erases and batch appends while
 * a plain vector of key and id pairs takes the same changes, then checks that the two agree. Every
 * hundredth step, agrees compares each position's key and id and the find result for every id ever
 * issued, and findKey is held against a linear scan. Small leaf limits spread the sequence over
 * many leaves, and a copy is checked at the end.
 */
#include "nodesequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Node {
    NodeKey key;
    NodeId id;
};

// Every position, and every id's position, as the plain array says.
::testing::AssertionResult agrees(const NodeSequence& sequence, const std::vector<Node>& model,
                                  NodeId nextId) {
    if (sequence.size() != model.size()) {
        return ::testing::AssertionFailure() << "size " << sequence.size() << ", expected " << model.size();
    }
    // Indexed by id, so every id below nextId has an entry; erased ids stay nullopt, and find must
    // then return nullopt too.
    std::vector<std::optional<std::size_t>> positionOf(nextId);
    for (std::size_t at = 0; at < model.size(); ++at) {
        const NodeKey key = sequence.key(at);
        if (key.level != model[at].key.level || key.length != model[at].key.length ||
            sequence.id(at) != model[at].id) {
            return ::testing::AssertionFailure() << "node at " << at << " differs";
        }
        positionOf[model[at].id] = at;
    }
    for (NodeId id = 0; id < nextId; ++id) {
        if (sequence.find(id) != positionOf[id]) {
            return ::testing::AssertionFailure() << "find(" << id << ") differs";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Random inserts, erases and appends against a plain array, with leaves small enough that the
// sequence spans hundreds of them: the leaves' starts must follow every change.
TEST(NodeSequence, FollowsAPlainArrayThroughRandomChanges) {
    for (const std::size_t leafLimit : {1, 2, 3, 7}) {
        SCOPED_TRACE("leaves of " + std::to_string(leafLimit));
        // Seeding with the leaf limit makes each run repeatable.
        std::mt19937 engine(static_cast<std::mt19937::result_type>(leafLimit));
        const auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
        };
        NodeSequence sequence(leafLimit);
        std::vector<Node> model;
        NodeId nextId = 0;
        for (int step = 0; step < 3000; ++step) {
            const std::size_t choice = pick(10);
            // Inserts take 6 of 10 choices, and are forced while the model is empty because an
            // erase needs a node to start from.
            if (choice < 6 || model.empty()) {
                const std::size_t at = pick(model.size() + 1);
                const Node node{
                    NodeKey{static_cast<std::uint32_t>(pick(4)), static_cast<std::uint32_t>(pick(9))},
                    nextId++};
                sequence.insert(at, node.key, node.id);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), node);
            } else if (choice < 8) {
                const std::size_t first = pick(model.size());
                // Erases 1 to 10 nodes from first, never past the end: with first = 5 in a size of
                // 8, min gives 3, pick(3) gives 0 to 2, so end is 6 to 8.
                const std::size_t end = first + 1 + pick(std::min<std::size_t>(model.size() - first, 10));
                sequence.erase(first, end);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(first),
                            model.begin() + static_cast<std::ptrdiff_t>(end));
            } else {
                std::vector<NodeKey> keys;
                std::vector<NodeId> ids;
                for (std::size_t n = 1 + pick(30); n > 0; --n) {
                    keys.push_back(
                        NodeKey{static_cast<std::uint32_t>(pick(4)), static_cast<std::uint32_t>(pick(9))});
                    ids.push_back(nextId++);
                    model.push_back({keys.back(), ids.back()});
                }
                sequence.append(keys, ids);
            }
            // Checking only every hundredth step keeps the full comparison, which walks every id,
            // affordable over 3000 steps.
            if (step % 100 == 99) {
                ASSERT_TRUE(agrees(sequence, model, nextId)) << "after step " << step;
                // findKey from a random place finds the first such key from there on.
                const std::size_t from = pick(model.size() + 1);
                const NodeKey wanted{static_cast<std::uint32_t>(pick(4)),
                                     static_cast<std::uint32_t>(pick(9))};
                std::size_t expected = from;
                // The expected result is model.size() when no key from 'from' on matches, and it
                // is 'from' itself when 'from' equals the size.
                while (expected < model.size() && (model[expected].key.level != wanted.level ||
                                                   model[expected].key.length != wanted.length)) {
                    ++expected;
                }
                ASSERT_EQ(sequence.findKey(from, wanted), expected) << "after step " << step;
            }
        }
        ASSERT_TRUE(agrees(sequence, model, nextId));
        // A copy carries the same positions.
        const NodeSequence copy(sequence);
        ASSERT_TRUE(agrees(copy, model, nextId));
    }
}
