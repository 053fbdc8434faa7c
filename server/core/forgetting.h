#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogtree.h"
#include "teachers.h"

// Forgetting what one nickname taught, and putting it back. Called with the server lock held;
// the files are written and read by the caller without it.
namespace forgetting {

// The nodes a forget removes, and, when asked for, what the forgotten file keeps of them.
struct Plan {
    // The taught nodes whose subtrees go, in pre-order, none inside another's subtree.
    std::vector<NodeId> roots;
    // How many nodes go, everything below the roots included.
    std::size_t nodes = 0;
    // The tree's version the plan was made on.
    std::uint64_t version = 0;
    // The removed nodes in the tree file's format, each under its top-level node and question.
    std::string treeBytes;
    // The teachers of the lines of treeBytes (see teacherRecords).
    std::string teacherBytes;
};

// The nodes the nickname (case-blind) taught, at `since` or later if given, with everything
// below them; withFile also makes the file's bytes. Top-level nodes are never taken.
Plan plan(const DialogTree& tree, const Teachers& teachers, std::string_view nickname,
          std::optional<Teachers::Time> since, bool withFile);
// Removes the plan's subtrees from the tree (made on this tree's version).
void remove(DialogTree& tree, const Plan& plan);
// Puts the nodes of a forgotten file back, with their teachers: each top-level node and
// question of the file is found by its exact text (the first in tree order) or made again, and
// everything below a question is appended under it. Gives the number of nodes appended.
std::size_t restore(DialogTree& tree, Teachers& teachers, const DialogTree& file,
                    std::string_view teacherBytes);

}  // namespace forgetting
