#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The kinds of line that pass between client and server, and how each side recognises them.
// Every comparison is on exact bytes at the start of the line; case counts.
namespace chatlines {

inline constexpr std::string_view SayPrefix = "say:";
inline constexpr std::string_view WelcomePrefix = "Welcome to Parleyvane (Version ";
inline constexpr std::string_view KickLine = "say:Kicked by server!";
inline constexpr std::string_view RefusalLine = "say:Too many clients on the server. You are now disconnected!";
inline constexpr std::string_view DisconnectPrefix = "disconnect";

// True when the line starts with exactly "say:".
bool isSayLine(std::string_view line);

// The chat text of a say line: everything after "say:".
std::string_view sayText(std::string_view sayLine);

// The longest chat text a say line can carry: "say:", the text and the CR must fit the 16384
// bytes a reader takes before the LF.
inline constexpr std::size_t MaxSayTextLength = 16384 - SayPrefix.size() - 1;

// "say:" followed by the text.
std::string sayLine(std::string_view text);

// "say:" followed by the text cut to MaxSayTextLength bytes, so the receiver never refuses it.
std::string fittingSayLine(std::string_view text);

// The welcome line for a server version; it has no closing parenthesis.
std::string welcomeLine(std::string_view version);

// True when the text starts with "disconnect"; the client hangs up on such a line.
bool isDisconnectText(std::string_view text);

}  // namespace chatlines
