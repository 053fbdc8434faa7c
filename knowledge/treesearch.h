#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dialogtree.h"

enum class SearchDirection { Forward, Backward };

// Finds the next node, in pre-order after `from` (before it for Backward) and wrapping round,
// whose text contains `needle`, comparing ASCII letters case-blind. Without `from` the search
// starts at the first node (the last for Backward). `from` itself comes last, so it is found
// again when it is the only match. Nothing is found for an empty needle. One pass over the
// texts, touching only those at least as long as the needle.
std::optional<std::size_t> findNode(const DialogTree& tree, std::optional<std::size_t> from,
                                    std::string_view needle, SearchDirection direction);

// True when text contains needle, ASCII letters compared case-blind.
bool containsIgnoringCase(std::string_view text, std::string_view needle);

// findNode taken in pieces: each resume looks at a bounded number of nodes, and the tree may
// change between two pieces. The place reached is kept by node id, so nodes inserted or removed
// meanwhile shift nothing: nodes put in ahead of the place are still looked at, and the find
// always ends (after at most two passes over the tree).
class ResumableFind {
public:
    // Sets up the find that findNode(tree, from, needle, direction) makes.
    ResumableFind(const DialogTree& tree, std::optional<std::size_t> from, std::string_view needle,
                  SearchDirection direction);

    // Looks at up to `budget` more nodes (at least one) of the tree, the same tree as before,
    // perhaps changed since; true once the find is over, with or without a match.
    bool resume(const DialogTree& tree, std::size_t budget);

    // Once resume gave true: the match's flat index in the tree as that call saw it.
    std::optional<std::size_t> found() const { return m_found; }

private:
    // Forward, the index to look at next; backward, one past it.
    std::size_t resumePoint(const DialogTree& tree) const;
    void remember(const DialogTree& tree, std::size_t index);
    bool matches(const DialogTree& tree, std::size_t index) const;

    std::string m_needle;  // folded
    bool m_forward;
    // The node looked at last, with its index then (the fallback should it be removed);
    // nullopt at the start of a pass.
    std::optional<NodeId> m_last;
    std::size_t m_lastIndex = 0;
    // `from`, looked at last of all; the second pass runs from the far end round to it.
    std::optional<NodeId> m_stop;
    bool m_wrapped = false;
    bool m_done = false;
    std::optional<std::size_t> m_found;
};

// How many nodes a find looks at per piece: a few milliseconds of scanning.
inline constexpr std::size_t FindChunkNodes = 65536;

// Runs findNode in pieces of at most `chunk` nodes, each within one call of withTree(piece),
// which hands piece the tree (the server does so under its lock): a find over a tree of
// millions of nodes never keeps the tree from the connection threads for more than one piece.
// `from` and the match are node ids.
template <typename WithTree>
std::optional<NodeId> findNodeInChunks(WithTree&& withTree, std::optional<NodeId> from,
                                       std::string_view needle, SearchDirection direction,
                                       std::size_t chunk = FindChunkNodes) {
    std::optional<ResumableFind> find;
    std::optional<NodeId> found;
    bool done = false;
    while (!done) {
        withTree([&](const DialogTree& tree) {
            if (!find) {
                find.emplace(tree, from ? tree.indexOf(*from) : std::nullopt, needle, direction);
            }
            done = find->resume(tree, chunk);
            if (done && find->found()) {
                found = tree.id(*find->found());
            }
        });
    }
    return found;
}
