#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "dialogtree.h"

// The rules of the operator's tree editor, kept free of any window so they can be tested alone.
// The selection is a flat index; an index outside the tree counts as no selection.

// The log texts of a refused Add (they follow the time text of a log line).
inline constexpr std::string_view SelectParentFirstText = ": Please select a parent node first!";
inline constexpr std::string_view ResponseToResponseText = ": Can not add a response to a response!";

enum class AddCheck { Ok, NoSelection, ResponseToResponse };

// Whether Add may put a child under the selection: only a top-level node or a question can take one.
AddCheck checkAdd(const DialogTree& tree, std::optional<std::size_t> selected);

// The log text for a refused Add, empty for AddCheck::Ok.
std::string_view addRefusalText(AddCheck check);

// Whether Delete may remove the selection: never the first child of a node, nor the first top-level node.
bool canDelete(const DialogTree& tree, std::optional<std::size_t> selected);

// Whether Modify may change the selection's text: any node below the top level.
bool canModify(const DialogTree& tree, std::optional<std::size_t> selected);

// True when what the operator typed into Add's or Modify's box holds nothing but spaces and tabs:
// such input counts as empty, so Add adds nothing and Modify keeps the old text.
bool isBlankInput(std::string_view typed);
