#pragma once

#include <cstdint>
#include <string_view>

// CRC-32C (the Castagnoli polynomial, as iSCSI and ext4 use it): the checksum of every journal
// record and of the tree file's fingerprint. It uses the processor's crc32 instruction where there
// is one and a table otherwise; both give the same value.
namespace crc32c {

// The checksum of bytes, continued from the checksum of the bytes before them (0 to start).
std::uint32_t extend(std::uint32_t crc, std::string_view bytes);

// The same by the table alone, whatever the processor offers; the tests compare the two.
std::uint32_t extendByTable(std::uint32_t crc, std::string_view bytes);

// The checksum of bytes on their own.
inline std::uint32_t of(std::string_view bytes) {
    return extend(0, bytes);
}

}  // namespace crc32c
