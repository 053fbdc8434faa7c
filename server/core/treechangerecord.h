#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dialogtree.h"

// A change of the tree as the body of a journal record: the kind (u8), the flat index (u64,
// little-endian; the parent's for an append, the level for an append at the end) and the text.
namespace treechangerecord {

// Writes the change's bytes into out, replacing what it held (reused, so a change costs no
// allocation once the buffer has grown).
void encode(const DialogTree::Change& change, std::string& out);
// The change in a record's body, or nullopt when the body is not one; its text is a view into body.
std::optional<DialogTree::Change> decode(std::string_view body);

}  // namespace treechangerecord
