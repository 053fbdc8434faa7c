#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Fixed-width little-endian numbers in the files the store keeps beside the tree, written and read
// the same way on every machine.
namespace bytecoding {

inline void appendU32(std::string& out, std::uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    out.append(bytes, 4);
}

inline void appendU64(std::string& out, std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    out.append(bytes, 8);
}

inline std::uint64_t decode(const char* p, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return value;
}

// Takes numbers and byte runs off the front of some bytes; every read is nullopt once they run out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    std::optional<std::uint8_t> u8() { return number<std::uint8_t>(1); }
    std::optional<std::uint32_t> u32() { return number<std::uint32_t>(4); }
    std::optional<std::uint64_t> u64() { return number<std::uint64_t>(8); }
    std::optional<std::string_view> bytes(std::uint64_t count) {
        if (count > m_rest.size()) {
            return std::nullopt;
        }
        const std::string_view taken = m_rest.substr(0, count);
        m_rest.remove_prefix(count);
        return taken;
    }
    std::string_view rest() const { return m_rest; }

private:
    template <typename T>
    std::optional<T> number(int width) {
        if (m_rest.size() < static_cast<std::size_t>(width)) {
            return std::nullopt;
        }
        const T value = static_cast<T>(decode(m_rest.data(), width));
        m_rest.remove_prefix(static_cast<std::size_t>(width));
        return value;
    }

    std::string_view m_rest;
};

}  // namespace bytecoding
