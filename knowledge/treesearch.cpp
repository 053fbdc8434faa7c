#include "treesearch.h"

#include <string>

#include "asciicase.h"

namespace {

using asciicase::fold;

// needle is already folded.
bool containsFolded(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) {
        return false;
    }
    const char first = needle.front();
    const std::size_t last = text.size() - needle.size();
    for (std::size_t at = 0; at <= last; ++at) {
        if (fold(text[at]) != first) {
            continue;
        }
        std::size_t matched = 1;
        while (matched < needle.size() && fold(text[at + matched]) == needle[matched]) {
            ++matched;
        }
        if (matched == needle.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    return containsFolded(text, asciicase::folded(needle));
}

std::optional<std::size_t> findNode(const DialogTree& tree, std::optional<std::size_t> from,
                                    std::string_view needle, SearchDirection direction) {
    const std::size_t count = tree.count();
    if (needle.empty() || count == 0) {
        return std::nullopt;
    }
    const std::string folded = asciicase::folded(needle);
    const bool forward = direction == SearchDirection::Forward;
    // The first node to look at, then count - 1 steps in the direction, wrapping round.
    std::size_t index = 0;
    if (from && *from < count) {
        index = forward ? (*from + 1) % count : (*from + count - 1) % count;
    } else if (!forward) {
        index = count - 1;
    }
    for (std::size_t step = 0; step < count; ++step) {
        if (tree.textLength(index) >= folded.size() && containsFolded(tree.text(index), folded)) {
            return index;
        }
        index = forward ? (index + 1 == count ? 0 : index + 1) : (index == 0 ? count - 1 : index - 1);
    }
    return std::nullopt;
}
