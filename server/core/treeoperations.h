#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogtree.h"

// The operator's whole-tree commands (find every match, delete by text), over a tree that
// connection threads change meanwhile. Each walks the tree in pieces of a bounded number of
// nodes, each piece within one call of withTree(piece), which hands piece the tree under the
// server lock: a command over a tree of millions of nodes never keeps it from the chat for more
// than one piece. The place reached is kept by node id, so changes between pieces shift nothing.

// A node found by text, with the texts from its top-level node down to itself, both included.
struct FoundNode {
    std::string text;
    std::vector<std::string> path;

    bool operator==(const FoundNode&) const = default;
};

// How many nodes a piece looks at: a few milliseconds of scanning.
inline constexpr std::size_t OperationChunkNodes = 65536;

// Visits every node in pre-order, piece by piece; visit(tree, index) returns false to stop.
using NodeVisitor = std::function<bool(const DialogTree&, std::size_t)>;
using TreeRunner = std::function<void(const std::function<void(DialogTree&)>&)>;
void visitInChunks(const TreeRunner& withTree, const NodeVisitor& visit,
                   std::size_t chunk = OperationChunkNodes);

// The texts from the node's top-level node down to the node itself.
std::vector<std::string> pathOf(const DialogTree& tree, std::size_t index);

// The first `limit` nodes, in tree order, whose text contains needle, ASCII letters compared
// case-blind; none for an empty needle.
std::vector<FoundNode> findAll(const TreeRunner& withTree, std::string_view needle, std::size_t limit,
                               std::size_t chunk = OperationChunkNodes);

// The nodes below the top level whose whole text equals text, ASCII letters compared case-blind,
// in tree order. The top-level nodes are never matched: every question lives under one.
std::vector<NodeId> nodesWithText(const TreeRunner& withTree, std::string_view text,
                                  std::size_t chunk = OperationChunkNodes);

// Within one call (one hold of the lock): how many nodes removing the candidates that still bear
// text would take away, each with everything beneath it, a node beneath another counted once;
// unless dryRun, removes them and calls removed(id) for each node removed at the top of a
// subtree. Returns the count.
std::size_t removeWithText(DialogTree& tree, const std::vector<NodeId>& candidates, std::string_view text,
                           bool dryRun, const std::function<void(NodeId)>& removed);
