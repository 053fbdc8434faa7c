/*
 * Computes CRC-32C checksums in one of two ways that give the same value: the processor's crc32
 * instruction when a startup check finds SSE4.2, and otherwise eight lookup tables built at
 * compile time that take eight bytes per step. The public functions invert the running value on
 * the way in and out, so a checksum can be continued across separate pieces of bytes;
 * extendByTable always takes the table path so the two can be compared.
 */
#include "crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr std::uint32_t Polynomial = 0x82f63b78;  // reflected

// Eight tables, so the portable path takes eight bytes per step ("slicing by eight").
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // One bit at a time: shift right, and xor in the polynomial when the bit shifted out
            // was 1; tables[0][i] ends as the CRC step of byte i alone.
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? Polynomial : 0);
        }
        tables[0][i] = crc;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t t = 1; t < 8; ++t) {
            // tables[t][i] is byte i followed by t zero bytes: one more byte step applied to the
            // value from the table before it.
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xff];
        }
    }
    return tables;
}

constexpr auto Tables = makeTables();

std::uint32_t extendPortable(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    while (n >= 8) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;  // little-endian, as on every machine this runs on
        // Each of the eight bytes is looked up by its distance from the end, so the first byte
        // uses Tables[7] and the last uses Tables[0].
        crc = Tables[7][low & 0xff] ^ Tables[6][(low >> 8) & 0xff] ^ Tables[5][(low >> 16) & 0xff] ^
              Tables[4][low >> 24] ^ Tables[3][high & 0xff] ^ Tables[2][(high >> 8) & 0xff] ^
              Tables[1][(high >> 16) & 0xff] ^ Tables[0][high >> 24];
        p += 8;
        n -= 8;
    }
    // The 0 to 7 bytes left over go one at a time through the byte table.
    while (n-- > 0) {
        crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xff];
    }
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t extendHardware(std::uint32_t crc, const unsigned char* p,
                                                               std::size_t n) {
    std::uint64_t wide = crc;
    while (n >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
        p += 8;
        n -= 8;
    }
    // The 64-bit instruction leaves the upper half zero, so narrowing to 32 bits loses nothing.
    crc = static_cast<std::uint32_t>(wide);
    while (n-- > 0) {
        crc = _mm_crc32_u8(crc, *p++);
    }
    return crc;
}

// Checked once, during static initialization, and not again for each call.
const bool HasHardware = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

std::uint32_t crc32c::extend(std::uint32_t crc, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Inverting in and out makes extend(0, b) start from all ones, and makes extend(of(a), b)
    // equal of(a followed by b).
    crc = ~crc;
#if defined(__x86_64__)
    if (HasHardware) {
        return ~extendHardware(crc, p, bytes.size());
    }
#endif
    return ~extendPortable(crc, p, bytes.size());
}

std::uint32_t crc32c::extendByTable(std::uint32_t crc, std::string_view bytes) {
    return ~extendPortable(~crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
