#include "linesplitter.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t InitialCapacity = 64 * 1024;
}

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
    m_searched -= m_begin;
    m_end = held;
    m_begin = 0;
    return m_data.get() + m_end;
}

void LineSplitter::commit(std::size_t size) {
    m_end += std::min(size, m_capacity - m_end);
}

LineSplitter::Result LineSplitter::next() {
    const char* data = m_data.get();
    const void* lf = m_searched < m_end ? std::memchr(data + m_searched, '\n', m_end - m_searched) : nullptr;
    if (lf == nullptr) {
        m_searched = m_end;
        if (m_end - m_begin > m_maxLineLength) {
            return {Status::TooLong, {}};
        }
        return {Status::NeedMore, {}};
    }
    const std::size_t lfAt = static_cast<const char*>(lf) - data;
    std::size_t length = lfAt - m_begin;
    if (length > m_maxLineLength) {
        // Remember where the LF is, so asking again does not search these bytes once more.
        m_searched = lfAt;
        return {Status::TooLong, {}};
    }
    const std::size_t start = m_begin;
    if (length > 0 && data[lfAt - 1] == '\r') {
        --length;
    }
    m_begin = m_searched = lfAt + 1;
    return {Status::Line, std::string_view(data + start, length)};
}

void LineSplitter::clear() {
    m_begin = m_searched = m_end = 0;
}
