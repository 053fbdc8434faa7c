/*
 * Writes and reads the length-prefixed field format. putText emits the decimal length, a colon and
 * the bytes; RecordReader takes the same from the front of its view and sets a failure flag on the
 * first malformed field.
 */
#include "recordfields.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace recordfields {

// putText(out, "a:b") appends "3:a:b"; the inner colon is harmless because the reader takes
// exactly the counted bytes.
void putText(std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

void putNumber(std::string& out, std::uint64_t number) {
    putText(out, std::to_string(number));
}

void putWord(std::string& out, std::uint32_t value) {
    // 0x01020304 appends the bytes 04 03 02 01; wordAt reads them back from the highest offset
    // down.
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

std::uint32_t wordAt(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::uint32_t secondsOf(std::chrono::sys_seconds time) {
    const std::int64_t seconds = time.time_since_epoch().count();
    // Negative counts become 0, and counts past 32 bits become the largest word.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::chrono::sys_seconds timeOf(std::uint64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(seconds, std::numeric_limits<std::uint32_t>::max()))));
}

}  // namespace recordfields

std::optional<std::string_view> RecordReader::text() {
    if (atEnd()) {
        return std::nullopt;
    }
    // The first colon ends the length, since digits contain none.
    const std::size_t colon = m_rest.find(':');
    std::size_t length = 0;
    const char* const digitsEnd = m_rest.data() + (colon == std::string_view::npos ? 0 : colon);
    const auto [end, error] = std::from_chars(m_rest.data(), digitsEnd, length);
    // Rejects a missing colon, an empty or non-digit length, or one past the bytes left: "5:ab"
    // fails because only two bytes follow.
    if (colon == std::string_view::npos || colon == 0 || error != std::errc() || end != digitsEnd ||
        length > m_rest.size() - colon - 1) {
        m_failed = true;
        return std::nullopt;
    }
    const std::string_view field = m_rest.substr(colon + 1, length);
    m_rest.remove_prefix(colon + 1 + length);
    return field;
}

std::optional<std::uint64_t> RecordReader::number() {
    const std::optional<std::string_view> field = text();
    if (!field) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
    // An empty field or trailing bytes such as "12x" fail, and the field is consumed anyway.
    if (field->empty() || error != std::errc() || end != field->data() + field->size()) {
        m_failed = true;
        return std::nullopt;
    }
    return value;
}
