/*
 * Builds and recognises the protocol's lines by their fixed prefixes. It also cuts chat texts so
 * that a say line fits what a reader accepts.
 */
#include "chatlines.h"

#include "lineconnection.h"

// This ties the text limit to the connection's line limit: "say:", the text and the CR together
// must fill exactly one maximal line.
static_assert(chatlines::MaxSayTextLength + chatlines::SayPrefix.size() + 1 == LineConnection::MaxLineLength);

namespace chatlines {

bool isSayLine(std::string_view line) { return line.starts_with(SayPrefix); }

std::string_view sayText(std::string_view sayLine) { return sayLine.substr(SayPrefix.size()); }

std::string sayLine(std::string_view text) {
    std::string line;
    line.reserve(SayPrefix.size() + text.size());
    line.append(SayPrefix).append(text);
    return line;
}

// A text that is already short enough is passed on whole.
std::string fittingSayLine(std::string_view text) { return sayLine(text.substr(0, MaxSayTextLength)); }

std::string welcomeLine(std::string_view version) {
    std::string line(WelcomePrefix);
    line.append(version);
    return line;
}

bool isDisconnectText(std::string_view text) { return text.starts_with(DisconnectPrefix); }

}  // namespace chatlines
