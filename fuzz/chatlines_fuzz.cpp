// The line kinds and the visible form of a peer's text, for any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chatlines.h"
#include "visibletext.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    // A say line is exactly one with the four bytes "say:" first; its text is the rest.
    const bool say = size >= 4 && line.substr(0, 4) == "say:";
    check(chatlines::isSayLine(line) == say);
    if (say) {
        check(chatlines::sayLine(chatlines::sayText(line)) == line);
    }
    check(chatlines::isDisconnectText(line) == (line.substr(0, 10) == "disconnect"));

    // Whatever the server sends fits the reader's limit with its CR, and starts as the text does.
    const std::string fitting = chatlines::fittingSayLine(line);
    check(fitting.size() + 1 <= 16384);
    check(fitting == chatlines::sayLine(line.substr(0, fitting.size() - 4)));

    // The visible form holds no control byte, keeps every other byte in order, and writes each
    // control byte as an escape of two or four characters.
    const std::string shown = visibleText(line);
    std::size_t j = 0;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isControl(byte)) {
            check(j < shown.size() && shown[j] == c);
            ++j;
            continue;
        }
        check(j + 1 < shown.size() && shown[j] == '\\');
        j += shown[j + 1] == 'x' ? 4 : 2;
    }
    check(j == shown.size());
    for (const char c : shown) {
        check(!isControl(static_cast<unsigned char>(c)));
    }
    return 0;
}
