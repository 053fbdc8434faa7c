/*
 * Looks for a needle in node texts, comparing ASCII letters case-blind, by walking flat indexes in
 * pre-order. The walk runs in one go or in pieces. The needle is folded once, at construction.
 * Each text is folded byte by byte as it is compared, so no folded copy of a text is ever made.
 * Between pieces, a ResumableFind keeps its place by node id rather than by index. A find with a
 * `from` makes two passes: the first runs from `from` to the end in its direction. The second
 * wraps round from the far end back to `from`.
 */
#include "treesearch.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "asciicase.h"

namespace {

using asciicase::fold;

// needle is already folded.
bool containsFolded(std::string_view text, std::string_view needle) {
    // This guard keeps the subtraction below from wrapping. A needle longer than the text can
    // never match.
    if (needle.size() > text.size()) {
        return false;
    }
    // The needle is never empty here: containsIgnoringCase and the constructor both stop at an
    // empty needle before this is reached.
    const char first = needle.front();
    // This is the last start that leaves room for the whole needle. For text "abcd" and needle
    // "cd", last is 2, so the starts tried are 0, 1 and 2.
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
    // Only the needle is folded up front. Each text is folded as it is compared.
    return containsFolded(text, asciicase::folded(needle));
}

std::optional<std::size_t> findNode(const DialogTree& tree, std::optional<std::size_t> from,
                                    std::string_view needle, SearchDirection direction) {
    ResumableFind find(tree, from, needle, direction);
    // With a budget of SIZE_MAX, one resume runs the whole find, both passes included.
    find.resume(tree, SIZE_MAX);
    return find.found();
}

ResumableFind::ResumableFind(const DialogTree& tree, std::optional<std::size_t> from, std::string_view needle,
                             SearchDirection direction)
    : m_needle(asciicase::folded(needle)), m_forward(direction == SearchDirection::Forward) {
    // An empty needle or an empty tree ends the find at once, with nothing found.
    if (needle.empty() || tree.count() == 0) {
        m_done = true;
        return;
    }
    // The first pass starts right after `from` as if `from` had just been looked at.
    if (from && *from < tree.count()) {
        m_stop = tree.id(*from);
        m_last = m_stop;
        m_lastIndex = *from;
    }
}

bool ResumableFind::resume(const DialogTree& tree, std::size_t budget) {
    // A budget of zero still looks at one node, so every call makes progress.
    budget = std::max<std::size_t>(budget, 1);
    while (!m_done) {
        // A pass ends at the tree's end in the direction, or, once wrapped round, with `from`
        // (at the far end again should `from` have been removed meanwhile).
        std::size_t forwardEnd = tree.count();
        std::size_t backwardEnd = 0;
        if (m_wrapped) {
            if (const std::optional<std::size_t> from = tree.indexOf(*m_stop)) {
                forwardEnd = *from + 1;
                backwardEnd = *from;
            }
        }
        const std::size_t start = resumePoint(tree);
        std::size_t at = start;
        if (m_forward) {
            const std::size_t end = forwardEnd;
            // Forward, the node looked at is `at` itself.
            for (; at < end && budget > 0; ++at, --budget) {
                if (matches(tree, at)) {
                    m_found = at;
                    m_done = true;
                    return true;
                }
            }
            // The budget ran out before the end of the pass. The last node looked at is recorded
            // by id, but only if this call looked at any. Otherwise the earlier place stands.
            if (at < end) {
                if (at > start) {
                    remember(tree, at - 1);
                }
                return false;
            }
        } else {
            const std::size_t end = backwardEnd;
            // Backward, `at` is one past the node looked at. After the loop, `at` is the index of
            // the last node looked at.
            for (; at > end && budget > 0; --at, --budget) {
                if (matches(tree, at - 1)) {
                    m_found = at - 1;
                    m_done = true;
                    return true;
                }
            }
            if (at > end) {
                if (at < start) {
                    remember(tree, at);
                }
                return false;
            }
        }
        // The pass ended without a match. A find with a `from` goes on to a second pass from the
        // far end; without one, or after wrapping, the find is over.
        if (m_stop && !m_wrapped) {
            m_wrapped = true;
            m_last.reset();
        } else {
            m_done = true;
        }
    }
    return true;
}

std::size_t ResumableFind::resumePoint(const DialogTree& tree) const {
    const std::size_t count = tree.count();
    // At the start of a pass, forward begins at index 0. Backward begins one past the last node.
    if (!m_last) {
        return m_forward ? 0 : count;
    }
    if (const std::optional<std::size_t> index = tree.indexOf(*m_last)) {
        return m_forward ? *index + 1 : *index;
    }
    // Removed with its subtree: what came after it has moved up into its place.
    return std::min(m_lastIndex, count);
}

void ResumableFind::remember(const DialogTree& tree, std::size_t index) {
    m_last = tree.id(index);
    m_lastIndex = index;
}

bool ResumableFind::matches(const DialogTree& tree, std::size_t index) const {
    // The length test comes first, so a text shorter than the needle is skipped without reading
    // its bytes.
    return tree.textLength(index) >= m_needle.size() && containsFolded(tree.text(index), m_needle);
}
