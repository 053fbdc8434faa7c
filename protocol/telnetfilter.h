#pragma once

#include <cstddef>

// Removes telnet commands from what a telnet client sends, so only its text reaches the line
// framing: IAC WILL/WONT/DO/DONT + option, IAC SB ... IAC SE, and IAC + any other single command
// byte are dropped, and IAC IAC stands for one 0xFF byte. It keeps its place between calls, so
// a command split across receives is still removed whole.
class TelnetFilter {
public:
    static constexpr unsigned char Iac = 0xff;

    // Filters `size` bytes in place and returns how many are left at the front of `bytes`.
    std::size_t filter(char* bytes, std::size_t size);

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    State m_state = State::Data;
};
