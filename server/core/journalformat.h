#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "treefingerprint.h"

// The bytes of the journal beside the tree ("Dialogs.dlg.journal"), apart from any file handling.
//
// A header of HeaderSize bytes: the magic "PVJOURNL", the format version (u32), the tree file's
// fingerprint (its CRC-32C as u32, its size as u64), the sequence number of the first record
// (u64) and a CRC-32C of those 32 bytes (u32). Then the records, back to back, each:
//   CRC-32C (u32) of everything after it | length (u32) of what follows the sequence number |
//   sequence number (u64, one more than the record before) | tag length (u8) | tag | body.
// The tag is empty for a change of the tree itself and a part's name for a part's change. Numbers
// are little-endian. Reading stops at the first record that is torn, damaged or out of sequence.
namespace journalformat {

inline constexpr std::size_t HeaderSize = 36;
// What one record adds to its tag and body.
inline constexpr std::size_t RecordOverhead = 17;
// The longest tag (a part's name).
inline constexpr std::size_t MaxTagLength = 255;

struct Header {
    TreeFingerprint tree;
    // The sequence number of the first record.
    std::uint64_t base = 0;
};

struct Record {
    std::uint64_t sequence = 0;
    std::string_view tag;
    std::string_view body;
    // Where the record starts in the journal's bytes, and how long it is.
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The header's bytes.
std::string encodeHeader(const Header& header);
// The header at the start of bytes, or nullopt when they do not start with an intact header of
// this format (a file too short, of another kind, another version, or damaged).
std::optional<Header> decodeHeader(std::string_view bytes);

// Appends one record to out; the tag is at most MaxTagLength bytes.
void appendRecord(std::string& out, std::uint64_t sequence, std::string_view tag, std::string_view body);
// The record that starts at offset, if it is whole, intact and numbered `sequence`.
std::optional<Record> recordAt(std::string_view bytes, std::size_t offset, std::uint64_t sequence);

}  // namespace journalformat
