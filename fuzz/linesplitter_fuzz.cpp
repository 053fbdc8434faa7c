// The line splitter fed in pieces against a plain model fed the whole stream.
// Input: byte 0 picks the line limit, byte 1 seeds the piece sizes, the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linesplitter.h"

namespace {

// The framing rules written the obvious way over everything received so far.
struct ModelSplitter {
    std::string held;
    std::size_t max;

    // 0: a line in `line`, 1: need more, 2: too long.
    int next(std::string& line) {
        const std::size_t lf = held.find('\n');
        if (lf == std::string::npos) {
            return held.size() > max ? 2 : 1;
        }
        if (lf > max) {
            return 2;
        }
        line = held.substr(0, lf);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        held.erase(0, lf + 1);
        return 0;
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t max = 1 + data[0] % 64;
    std::uint32_t pieces = data[1] * 2654435761u + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    LineSplitter splitter(max);
    ModelSplitter model{{}, max};
    std::size_t at = 0;
    while (at < stream.size()) {
        pieces = pieces * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(1 + (pieces >> 16) % 97, stream.size() - at);
        const std::string_view piece = stream.substr(at, length);
        at += length;
        // Half the pieces go through feed, half are received in place.
        if (pieces & 0x8000u) {
            splitter.feed(piece);
        } else {
            char* room = splitter.prepare(piece.size());
            piece.copy(room, piece.size());
            splitter.commit(piece.size());
        }
        model.held.append(piece);
        for (;;) {
            std::string expected;
            const int want = model.next(expected);
            const LineSplitter::Result got = splitter.next();
            if (want == 0) {
                check(got.status == LineSplitter::Status::Line && got.line == expected);
                continue;
            }
            check(got.status == (want == 1 ? LineSplitter::Status::NeedMore : LineSplitter::Status::TooLong));
            check(splitter.size() == model.held.size());
            if (want == 2) {
                // A too long line consumes nothing and stays too long.
                check(splitter.next().status == LineSplitter::Status::TooLong);
                return 0;
            }
            break;
        }
    }
    return 0;
}
