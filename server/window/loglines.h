#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of the server log as bytes, kept compactly: the lines lie back to back in blocks of
// a megabyte, and each line costs eight bytes beside its text (where it starts). A block is
// filled before the next is made, so no line is ever moved and the memory stays within a block
// of the text itself, however many lines there are. Lines are only ever appended.
class LogLines {
public:
    static constexpr std::size_t BlockSize = std::size_t{1} << 20;

    // Appends one line (its bytes, without a line end).
    void append(std::string_view line);
    std::size_t count() const { return m_starts.size(); }
    bool empty() const { return m_starts.empty(); }
    // The bytes of a line; valid as long as the lines are.
    std::string_view line(std::size_t index) const;
    // The bytes of every line together, and the bytes the lines hold from the heap: for a
    // measure of the overhead.
    std::size_t textBytes() const { return m_textBytes; }
    std::size_t heldBytes() const;

private:
    struct Start {
        std::uint32_t block;
        std::uint32_t offset;
    };

    std::vector<std::string> m_blocks;
    std::vector<Start> m_starts;
    std::size_t m_textBytes = 0;
};
