/*
 * Runs the operator's whole-tree scans and deletions. visitInChunks drives each scan: every piece
 * runs inside one withTree call over at most chunk nodes, then keeps the id of the last node
 * visited so the next piece resumes after it wherever it has moved. findAll and nodesWithText
 * collect matches through it, and removeWithText deletes the gathered ids within one call.
 */
#include "treeoperations.h"

#include <algorithm>

#include "asciicase.h"
#include "treesearch.h"

namespace {

// One past the last node beneath the node at index.
std::size_t subtreeEnd(const DialogTree& tree, std::size_t index) {
    // In pre-order a node's descendants follow it at once with deeper levels; for example, levels
    // 1,2,3,2,1 starting at index 0 give an end of 4.
    const std::uint32_t own = tree.level(index);
    std::size_t end = index + 1;
    while (end < tree.count() && tree.level(end) > own) {
        ++end;
    }
    return end;
}

}  // namespace

void visitInChunks(const TreeRunner& withTree, const NodeVisitor& visit, std::size_t chunk) {
    // A chunk of 0 is raised to 1, so every piece moves at least one node forward.
    chunk = std::max<std::size_t>(chunk, 1);
    // The last node looked at, and the index to go on from should it be gone by the next piece.
    std::optional<NodeId> last;
    std::size_t next = 0;
    bool done = false;
    while (!done) {
        withTree([&](DialogTree& tree) {
            std::size_t index = next;
            if (last) {
                // Going on from the last node's current position means nodes inserted or removed
                // before it between pieces do not shift the walk.
                if (const std::optional<std::size_t> at = tree.indexOf(*last)) {
                    index = *at + 1;
                }
            }
            const std::size_t end = std::min(tree.count(), index + chunk);
            for (; index < end; ++index) {
                if (!visit(tree, index)) {
                    done = true;
                    return;
                }
            }
            // Reaching the tree's current end finishes the walk; otherwise this piece ends and
            // gives up the tree until the next call.
            if (index >= tree.count()) {
                done = true;
                return;
            }
            last = tree.id(index - 1);
            next = index;
        });
    }
}

std::vector<std::string> pathOf(const DialogTree& tree, std::size_t index) {
    std::vector<std::string> path;
    // Climbs parent links from the node until parent yields none, then reverses the texts so they
    // run top-down.
    for (std::optional<std::size_t> at = index; at; at = tree.parent(*at)) {
        path.emplace_back(tree.text(*at));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<FoundNode> findAll(const TreeRunner& withTree, std::string_view needle, std::size_t limit,
                               std::size_t chunk) {
    std::vector<FoundNode> found;
    if (needle.empty() || limit == 0) {
        return found;
    }
    visitInChunks(
        withTree,
        [&](const DialogTree& tree, std::size_t index) {
            if (containsIgnoringCase(tree.text(index), needle)) {
                found.push_back({std::string(tree.text(index)), pathOf(tree, index)});
            }
            // Returning false once limit matches are held stops the walk, so no more than limit
            // are collected.
            return found.size() < limit;
        },
        chunk);
    return found;
}

std::vector<NodeId> nodesWithText(const TreeRunner& withTree, std::string_view text, std::size_t chunk) {
    std::vector<NodeId> ids;
    visitInChunks(
        withTree,
        [&](const DialogTree& tree, std::size_t index) {
            if (tree.textLength(index) == text.size() && tree.level(index) > 0 &&
                asciicase::equal(tree.text(index), text)) {
                ids.push_back(tree.id(index));
            }
            return true;
        },
        chunk);
    return ids;
}

std::size_t removeWithText(DialogTree& tree, const std::vector<NodeId>& candidates, std::string_view text,
                           bool dryRun, const std::function<void(NodeId)>& removed) {
    std::vector<std::size_t> indexes;
    for (const NodeId id : candidates) {
        // Each candidate is checked again, because the tree may have changed since the ids were
        // gathered.
        const std::optional<std::size_t> index = tree.indexOf(id);
        if (index && tree.level(*index) > 0 && asciicase::equal(tree.text(*index), text)) {
            indexes.push_back(*index);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    // Only the topmost matches are removed; a match beneath one goes with it.
    std::vector<std::size_t> tops;
    std::size_t count = 0;
    std::size_t coveredEnd = 0;
    for (const std::size_t index : indexes) {
        // Sorting puts a subtree's matches right after its top: with a top at 2 whose subtree ends
        // at 6, a match at 4 is skipped and one at 7 starts a new top.
        if (!tops.empty() && index < coveredEnd) {
            continue;
        }
        coveredEnd = subtreeEnd(tree, index);
        count += coveredEnd - index;
        tops.push_back(index);
    }
    if (!dryRun) {
        // From the back, so the indexes still to come do not move.
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
            // The id is read before remove, so removed is told which node went.
            const NodeId id = tree.id(*it);
            tree.remove(*it);
            removed(id);
        }
    }
    return count;
}
