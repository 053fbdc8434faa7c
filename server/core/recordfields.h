#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The byte form of the records the learning parts keep beside the tree: a record is a run of
// fields, each its length in decimal, a colon and its bytes, so any byte (a tab or a line end in
// a nickname) goes through unchanged. Numbers are fields holding their decimal digits.
namespace recordfields {

// Appends a field holding the text.
void putText(std::string& out, std::string_view text);
// Appends a field holding the number in decimal.
void putNumber(std::string& out, std::uint64_t number);

// Fixed-size words for the long arrays of a checkpoint, which must cost no more than a copy:
// four bytes, least significant first.
void putWord(std::string& out, std::uint32_t value);
// The word at that byte offset; at + 4 must not pass the end.
std::uint32_t wordAt(std::string_view bytes, std::size_t at);

// A time as the 32-bit count of seconds since 1970 that the records hold (up to the year 2106;
// earlier times read as 1970).
std::uint32_t secondsOf(std::chrono::sys_seconds time);
std::chrono::sys_seconds timeOf(std::uint64_t seconds);

}  // namespace recordfields

// Reads the fields of a record (or the records of a checkpoint, each a field) back in order. A
// malformed or missing field reads as nullopt, after which every read gives nullopt: a damaged
// file loses its tail, never the process.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : m_rest(bytes) {}

    // True when every field has been read (or the rest was malformed).
    bool atEnd() const { return m_rest.empty() || m_failed; }
    // The next field's bytes, a view into the bytes given.
    std::optional<std::string_view> text();
    // The next field as a decimal number.
    std::optional<std::uint64_t> number();

private:
    std::string_view m_rest;
    bool m_failed = false;
};
