#pragma once

#include <cstddef>
#include <optional>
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
