#include "linesplitter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t InitialCapacity = 64 * 1024;
// Bytes searched at a time, so a large feed does not queue the ends of all its lines at once.
constexpr std::size_t SearchWindow = 64 * 1024;

// Appends the offset of every LF in data[from, to) to ends, in order.
void collectLineEnds(const char* data, std::size_t from, std::size_t to, std::vector<std::size_t>& ends) {
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    for (; from + 16 <= to; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        while (mask != 0) {
            ends.push_back(from + static_cast<std::size_t>(std::countr_zero(mask)));
            mask &= mask - 1;
        }
    }
#endif
    while (from < to) {
        const void* found = std::memchr(data + from, '\n', to - from);
        if (found == nullptr) {
            return;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        ends.push_back(at);
        from = at + 1;
    }
}

}  // namespace

LineSplitter::LineSplitter(std::size_t maxLineLength) : m_maxLineLength(maxLineLength) {}

void LineSplitter::feed(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
}

char* LineSplitter::prepare(std::size_t size) {
    if (m_begin == m_end) {
        m_begin = m_searched = m_end = 0;
    }
    if (m_capacity - m_end >= size) {
        return m_data.get() + m_end;
    }
    const std::size_t held = m_end - m_begin;
    if (m_capacity - held >= size && m_begin >= held) {
        // Enough room once the unread tail moves to the front, and the tail is no longer than
        // what was handed out before it, so moving it costs less than the lines it follows.
        std::memmove(m_data.get(), m_data.get() + m_begin, held);
    } else {
        const std::size_t capacity = std::max({InitialCapacity, 2 * m_capacity, held + size});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (held > 0) {
            std::memcpy(data.get(), m_data.get() + m_begin, held);
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }
    for (std::size_t i = m_nextLineEnd; i < m_lineEnds.size(); ++i) {
        m_lineEnds[i] -= m_begin;
    }
    m_searched -= m_begin;
    m_end = held;
    m_begin = 0;
    return m_data.get() + m_end;
}

void LineSplitter::commit(std::size_t size) {
    m_end += std::min(size, m_capacity - m_end);
}

void LineSplitter::findLineEnds() {
    m_lineEnds.clear();
    m_nextLineEnd = 0;
    while (m_searched < m_end && m_lineEnds.empty()) {
        const std::size_t stop = std::min(m_end, m_searched + SearchWindow);
        collectLineEnds(m_data.get(), m_searched, stop, m_lineEnds);
        m_searched = stop;
    }
}

LineSplitter::Result LineSplitter::next() {
    if (m_nextLineEnd == m_lineEnds.size()) {
        findLineEnds();
        if (m_lineEnds.empty()) {
            if (m_end - m_begin > m_maxLineLength) {
                return {Status::TooLong, {}};
            }
            return {Status::NeedMore, {}};
        }
    }
    const std::size_t lfAt = m_lineEnds[m_nextLineEnd];
    std::size_t length = lfAt - m_begin;
    if (length > m_maxLineLength) {
        // The LF stays queued, so asking again fails the same way without a new search.
        return {Status::TooLong, {}};
    }
    const char* start = m_data.get() + m_begin;
    if (length > 0 && start[length - 1] == '\r') {
        --length;
    }
    ++m_nextLineEnd;
    m_begin = lfAt + 1;
    return {Status::Line, std::string_view(start, length)};
}

void LineSplitter::clear() {
    m_begin = m_searched = m_end = 0;
    m_lineEnds.clear();
    m_nextLineEnd = 0;
}
