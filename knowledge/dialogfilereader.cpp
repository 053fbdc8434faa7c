#include "dialogfilereader.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "dialogfile.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The first CR or LF at or after p, or end. Lines are short, so the scan goes 16 bytes at a time
// where the processor allows it.
const char* findLineEnd(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n') {
        ++p;
    }
    return p;
}

}  // namespace

std::size_t DialogFileReader::countLines(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    std::size_t ends = 0;
#ifdef __SSE2__
    // Every byte that ends a line adds one to its lane of a byte-wide counter: an LF, or a CR
    // that is not followed by an LF. The lanes are summed before any of them can overflow.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 17) {
        __m128i lanes = zero;
        for (int block = 0; block < 255 && end - p >= 17; ++block, p += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            const __m128i isCr = _mm_cmpeq_epi8(here, cr);
            const __m128i lfNext = _mm_cmpeq_epi8(next, lf);
            const __m128i endsHere = _mm_or_si128(_mm_andnot_si128(lfNext, isCr), _mm_cmpeq_epi8(here, lf));
            lanes = _mm_sub_epi8(lanes, endsHere);
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        ends += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; p < end; ++p) {
        const bool crAlone = *p == '\r' && !(p + 1 < end && p[1] == '\n');
        ends += (crAlone || *p == '\n') ? 1 : 0;
    }
    const bool unterminated = !bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r';
    return ends + (unterminated ? 1 : 0);
}

void DialogFileReader::read(DialogTree& tree, std::string_view bytes) {
    adopt(tree, std::string(bytes));
}

void DialogFileReader::adopt(DialogTree& tree, std::string bytes) {
    tree.clear();
    tree.m_arena = std::move(bytes);
    // A quick count of the lines first sizes every array per node once, instead of by doubling.
    const std::size_t lines = countLines(tree.m_arena);
    tree.reserve(lines);
    tree.m_index.reserveIds(lines);
    const char* const base = tree.m_arena.data();
    const char* p = base;
    const char* const end = p + tree.m_arena.size();
    // The nodes go into the sequence a run at a time; the index only records them until the end.
    std::array<NodeKey, 1024> keys;
    std::array<NodeId, 1024> ids;
    std::size_t pending = 0;
    const auto flush = [&] {
        tree.m_nodes.append(std::span<const NodeKey>(keys.data(), pending),
                            std::span<const NodeId>(ids.data(), pending));
        pending = 0;
    };
    // The last top-level node, question and answer: the parent of the next node one level down.
    std::array<NodeId, 3> lastAt{};
    std::size_t textBytes = 0;
    std::uint32_t previous = 0;
    bool first = true;
    std::string failure;
    while (p < end) {
        const char* const lineStart = p;
        while (p < end && (*p == '\t' || *p == ' ')) {
            ++p;
        }
        const std::size_t depth = static_cast<std::size_t>(p - lineStart);
        const char* const textStart = p;
        p = findLineEnd(p, end);
        const char* const textEnd = p;
        if (p < end) {
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        }
        // The first line is a top-level node whatever its depth; each later one may lie at most
        // one level deeper than the line before it.
        std::uint32_t level = 0;
        if (!first) {
            if (depth > static_cast<std::size_t>(previous) + 1) {
                failure = "Invalid level (" + std::to_string(depth) + ") for item \"" +
                          std::string(textStart, textEnd) + "\"";
                break;
            }
            level = static_cast<std::uint32_t>(depth);
        }
        // A longer text could never be sent in a say line; it is kept as far as one can carry.
        const auto length = static_cast<std::uint32_t>(
            std::min(static_cast<std::size_t>(textEnd - textStart), MaxTextLength));
        const NodeId id = tree.m_nextId++;
        tree.m_offsets.push_back(static_cast<std::uint64_t>(textStart - base));
        tree.m_lengths.push_back(length);
        keys[pending] = NodeKey{level, length};
        ids[pending++] = id;
        tree.m_index.nodeLoaded(id, level, level >= 1 && level <= 3 ? lastAt[level - 1] : 0,
                                std::string_view(textStart, length));
        if (level < lastAt.size()) {
            lastAt[level] = id;
        }
        textBytes += length;
        if (pending == keys.size()) {
            flush();
        }
        previous = level;
        first = false;
    }
    flush();
    tree.m_index.finishLoading();
    // The indents and line ends between the texts count as waste, like deleted texts.
    tree.m_waste = tree.m_arena.size() - textBytes;
    if (!failure.empty()) {
        throw DialogFileError(failure);
    }
}
