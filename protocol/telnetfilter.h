#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Removes telnet commands from what a telnet client sends, so only its text reaches the line
// framing: IAC WILL/WONT/DO/DONT + option, IAC SB ... IAC SE, and IAC + any other single command
// byte are dropped, and IAC IAC stands for one 0xFF byte. It keeps its place between calls, so
// a command split across receives is still removed whole. appendEscaped does the reverse for
// what is sent to such a client.
class TelnetFilter {
public:
    static constexpr unsigned char Iac = 0xff;

    // Filters `size` bytes in place and returns how many are left at the front of `bytes`.
    std::size_t filter(char* bytes, std::size_t size);

    // Appends text to out with every 0xFF doubled (IAC IAC), so a telnet client shows it as the
    // byte it is instead of reading a command that would swallow the text after it.
    static void appendEscaped(std::string& out, std::string_view text);

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    State m_state = State::Data;
};
