// The telnet filter fed in pieces against a plain parse of the whole stream.
// Input: byte 0 seeds the piece sizes, the rest is what a telnet client sends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnetfilter.h"

namespace {

constexpr unsigned char Iac = 255, Se = 240, Sb = 250, Will = 251, Dont = 254;

// Telnet's command syntax read the obvious way, with the whole stream in view.
std::string model(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        if (at(i) != Iac) {
            out += in[i++];
            continue;
        }
        if (++i >= in.size()) {
            break;
        }
        const unsigned char command = at(i++);
        if (command == Iac) {
            out += static_cast<char>(Iac);
        } else if (command >= Will && command <= Dont) {
            ++i;  // the option
        } else if (command == Sb) {
            // Everything up to IAC SE; IAC and the byte after it inside are skipped together.
            while (i < in.size()) {
                if (at(i) == Iac) {
                    const bool end = i + 1 < in.size() && at(i + 1) == Se;
                    i += 2;
                    if (end) {
                        break;
                    }
                } else {
                    ++i;
                }
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint32_t pieces = data[0] * 2654435761u + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    TelnetFilter filter;
    std::string out;
    for (std::size_t at = 0; at < stream.size();) {
        pieces = pieces * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(1 + (pieces >> 16) % 13, stream.size() - at);
        std::string piece(stream.substr(at, length));
        at += length;
        piece.resize(filter.filter(piece.data(), piece.size()));
        out += piece;
    }
    if (out != model(stream)) {
        std::abort();
    }
    return 0;
}
