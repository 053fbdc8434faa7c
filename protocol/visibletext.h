#pragma once

#include <string>
#include <string_view>

// The bytes of a peer's text with every control byte (0x00-0x1F and 0x7F) written as a visible
// escape: "\t", "\n" and "\r" for tab, LF and CR, "\xHH" (two lower-case hex digits) for the
// others. Bytes from 0x80 on are locale text and stay as they are, and so does everything else.
// A log line, a list entry or a history line built from it is always one line on the screen.
std::string visibleText(std::string_view bytes);
