/*
 * Appends each line's bytes to the end of the last block and records the block and offset where it
 * starts. A line's text runs to the next line's start if that line is in the same block, and
 * otherwise to the block's end.
 */
#include "loglines.h"

#include <algorithm>

void LogLines::append(std::string_view line) {
    // Opens a block when the last one's reserved room is too small, so a block never grows past
    // what was reserved: with 60 bytes left, a 100-byte line starts a fresh block.
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < line.size()) {
        // A line longer than a block gets a block of its own size.
        m_blocks.emplace_back().reserve(std::max(BlockSize, line.size()));
    }
    std::string& block = m_blocks.back();
    m_starts.push_back(
        Start{static_cast<std::uint32_t>(m_blocks.size() - 1), static_cast<std::uint32_t>(block.size())});
    block.append(line);
    m_textBytes += line.size();
}

std::string_view LogLines::line(std::size_t index) const {
    const Start start = m_starts[index];
    const std::string& block = m_blocks[start.block];
    const bool nextInBlock = index + 1 < m_starts.size() && m_starts[index + 1].block == start.block;
    const std::size_t end = nextInBlock ? m_starts[index + 1].offset : block.size();
    return std::string_view(block).substr(start.offset, end - start.offset);
}

std::size_t LogLines::heldBytes() const {
    std::size_t held = m_starts.capacity() * sizeof(Start) + m_blocks.capacity() * sizeof(std::string);
    for (const std::string& block : m_blocks) {
        held += block.capacity();
    }
    return held;
}
