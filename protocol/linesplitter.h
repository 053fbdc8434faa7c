#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Cuts a byte stream into LF-terminated lines, apart from any socket, so the framing rules can be
// tested and fuzzed on their own. A line ends at the first LF; one CR just before it is dropped.
// More than maxLineLength bytes before an LF (the CR counted) make the pending line too long.
//
// Bytes are kept in one buffer with a read offset: handing out a line only moves the offset, and
// the unread tail is moved to the front only when room is needed. New bytes are searched once, a
// block at a time, and the LFs found are queued, so each byte is looked at once and short lines
// do not pay for a search call each.
class LineSplitter {
public:
    static constexpr std::size_t DefaultMaxLineLength = 16384;

    enum class Status { Line, NeedMore, TooLong };

    struct Result {
        Status status;
        // The line without its terminator when status is Line; it points into the buffer and
        // stays valid until the next feed, prepare or clear.
        std::string_view line;
    };

    explicit LineSplitter(std::size_t maxLineLength = DefaultMaxLineLength);

    // Appends bytes that arrived after the ones already held.
    void feed(std::string_view bytes);

    // Room for up to `size` bytes at the end of the buffer, so a receive can write in place;
    // commit says how many were written.
    char* prepare(std::size_t size);
    // Adds the first `size` bytes written into the room that prepare gave.
    void commit(std::size_t size);

    // The next complete line, or NeedMore, or TooLong for a pending line over the limit. TooLong
    // consumes nothing, so asking again gives TooLong again.
    Result next();

    // Drops every held byte, as when a connection starts afresh.
    void clear();

    // Bytes held and not yet handed out, complete lines and an incomplete one together.
    std::size_t size() const { return m_end - m_begin; }
    bool empty() const { return m_end == m_begin; }

private:
    // Searches bytes not searched before until at least one LF is queued or none are left.
    void findLineEnds();

    std::size_t m_maxLineLength;
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;              // first byte not handed out yet
    std::size_t m_searched = 0;           // bytes before this were searched; their LFs are in m_lineEnds
    std::size_t m_end = 0;                // one past the last byte held
    std::vector<std::size_t> m_lineEnds;  // offsets of LFs found and not yet handed out
    std::size_t m_nextLineEnd = 0;        // index of the first of them still pending
};
