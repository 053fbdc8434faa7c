/*
 * Strips telnet commands from received bytes with a five-state machine kept in m_state between
 * calls, compacting the kept bytes toward the front of the same buffer, and doubles 0xFF for
 * sending.
 */
#include "telnetfilter.h"

namespace {

constexpr unsigned char SubnegotiationEnd = 240;    // SE
constexpr unsigned char SubnegotiationBegin = 250;  // SB
constexpr unsigned char Will = 251;
constexpr unsigned char Dont = 254;

}  // namespace

std::size_t TelnetFilter::filter(char* bytes, std::size_t size) {
    // kept never passes i, so each write lands on a byte already read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (m_state) {
            case State::Data:
                if (byte == Iac) {
                    m_state = State::Command;
                } else {
                    bytes[kept++] = bytes[i];
                }
                break;
            case State::Command:
                if (byte == Iac) {
                    bytes[kept++] = bytes[i];
                    m_state = State::Data;
                } else if (byte == SubnegotiationBegin) {
                    m_state = State::Subnegotiation;
                } else if (byte >= Will && byte <= Dont) {
                    m_state = State::Option;
                } else {
                    // Any other command byte is complete by itself.
                    m_state = State::Data;
                }
                break;
            case State::Option:
                m_state = State::Data;
                break;
            case State::Subnegotiation:
                // Everything up to an IAC is subnegotiation payload and is dropped.
                if (byte == Iac) {
                    m_state = State::SubnegotiationCommand;
                }
                break;
            case State::SubnegotiationCommand:
                // IAC SE ends it; IAC IAC is a data byte of the subnegotiation, dropped with it.
                m_state = byte == SubnegotiationEnd ? State::Data : State::Subnegotiation;
                break;
        }
    }
    return kept;
}

void TelnetFilter::appendEscaped(std::string& out, std::string_view text) {
    for (std::size_t start = 0;;) {
        const std::size_t iac = text.find(static_cast<char>(Iac), start);
        if (iac == std::string_view::npos) {
            out.append(text.substr(start));
            return;
        }
        // For "a", 0xFF, "b": appends "a" and 0xFF, then a second 0xFF, then resumes after the
        // first one to add "b".
        out.append(text.substr(start, iac + 1 - start)).push_back(static_cast<char>(Iac));
        start = iac + 1;
    }
}
