#pragma once

#include <string>
#include <string_view>

// Case-blind comparison of the bot's texts: only the ASCII letters a-z and A-Z are folded, so
// every other byte (UTF-8 or any 8-bit encoding) compares exactly. Every case-blind place (the
// question index's hash and its comparison, find in the tree, host names) folds through here, so
// a hash and the comparison behind it agree by construction.
namespace asciicase {

constexpr char fold(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = fold(c);
    }
    return out;
}

inline bool equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace asciicase
