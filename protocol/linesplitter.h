#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Cuts a byte stream into LF-terminated lines, apart from any socket, so the framing rules can be
// tested and fuzzed on their own. A line ends at the first LF; one CR just before it is dropped.
// More than maxLineLength bytes before an LF (the CR counted) make the pending line too long.
//
// Bytes are kept in one buffer with a read offset: handing out a line only moves the offset, and
// the unread tail is moved to the front only when room is needed. Bytes already searched for an
// LF are never searched again.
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
    std::size_t m_maxLineLength;
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;     // first byte not handed out yet
    std::size_t m_searched = 0;  // bytes from m_begin up to here hold no LF
    std::size_t m_end = 0;       // one past the last byte held
};
