/*
 * Checks for control bytes first and returns the text unchanged when there are none; otherwise
 * rebuilds it byte by byte with escapes.
 */
#include "visibletext.h"

#include <algorithm>

namespace {

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string visibleText(std::string_view bytes) {
    if (std::none_of(bytes.begin(), bytes.end(), isControl)) {
        return std::string(bytes);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    // Room for a few escapes; each one grows the text by one or three bytes.
    shown.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        if (!isControl(c)) {
            shown += c;
            continue;
        }
        switch (c) {
            case '\t':
                shown += "\\t";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                shown += "\\x";
                // High nibble, then low: 0x1b becomes "\x1b".
                shown += Hex[byte >> 4];
                shown += Hex[byte & 0x0f];
            }
        }
    }
    return shown;
}
