/*
 * Decides whether the tree editor's Add, Delete and Modify may act on a selection given as a flat
 * index. Each check goes through isSelected first, so nullopt, or an index at or past
 * tree.count(), is refused before the tree is asked about any node. checkAdd's result picks the
 * log text through addRefusalText, and isBlankInput judges what was typed into the box.
 */
#include "dialogeditor.h"

#include <algorithm>

namespace {

bool isSelected(const DialogTree& tree, std::optional<std::size_t> selected) {
    return selected && *selected < tree.count();
}

}  // namespace

AddCheck checkAdd(const DialogTree& tree, std::optional<std::size_t> selected) {
    if (!isSelected(tree, selected)) {
        return AddCheck::NoSelection;
    }
    // Levels 0 and 1 may take a child; a selected answer at level 2 gives ResponseToResponse.
    return tree.level(*selected) >= 2 ? AddCheck::ResponseToResponse : AddCheck::Ok;
}

std::string_view addRefusalText(AddCheck check) {
    switch (check) {
        case AddCheck::NoSelection:
            return SelectParentFirstText;
        case AddCheck::ResponseToResponse:
            return ResponseToResponseText;
        case AddCheck::Ok:
            break;
    }
    // AddCheck::Ok falls through to an empty view.
    return {};
}

bool canDelete(const DialogTree& tree, std::optional<std::size_t> selected) {
    return isSelected(tree, selected) && !tree.isFirstChild(*selected);
}

bool canModify(const DialogTree& tree, std::optional<std::size_t> selected) {
    return isSelected(tree, selected) && tree.level(*selected) > 0;
}

bool isBlankInput(std::string_view typed) {
    // all_of is true on an empty range, so "" counts as blank too.
    return std::all_of(typed.begin(), typed.end(), [](char c) { return c == ' ' || c == '\t'; });
}
