#include "telnetfilter.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "lineconnection.h"
#include "rawsocket.h"
#include "tcplistener.h"

namespace {

using namespace std::string_literals;

// The filter's output for the input fed in pieces cut at every `step` bytes.
std::string filtered(const std::string& input, std::size_t step) {
    TelnetFilter filter;
    std::string out;
    for (std::size_t at = 0; at < input.size(); at += step) {
        std::string piece = input.substr(at, step);
        piece.resize(filter.filter(piece.data(), piece.size()));
        out += piece;
    }
    return out;
}

TEST(TelnetFilter, RemovesCommandsAlsoWhenSplitAcrossReads) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "Ann\r\n", "Ann\r\n"},
        {"a client's opening negotiation",
         "\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05"
         "Ann\r\n",
         "Ann\r\n"},
        {"subnegotiation", "a\xff\xfa\x18\x00xterm\xff\xff\xff\xf0"s + "b", "ab"},
        {"single command bytes",
         "a\xff\xf1\xff\xf4\xff\xf6"
         "b",
         "ab"},
        {"IAC IAC is one 0xFF byte", "say:\xff\xff\xff\xff!", "say:\xff\xff!"},
        {"WILL option that is IAC",
         "\xff\xfb\xff"
         "x",
         "x"},
        {"NUL and CR stay text", "a\r\0b"s, "a\r\0b"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step = 1; step <= c.in.size(); ++step) {
            EXPECT_EQ(filtered(c.in, step), c.out) << "pieces of " << step;
        }
    }
}

TEST(TelnetFilter, OnlyAConnectionWhoseFirstByteIsIacIsFiltered) {
    TcpListener listener;
    listener.open(0, 15);
    struct Case {
        const char* name;
        std::string sent;
        std::string first;
        std::string second;
    };
    const Case cases[] = {
        {"telnet",
         "\xff\xfd\x03"
         "Ann\r\nsay:\xff\xff\xff\xfb\x01"
         "x\r\n",
         "Ann",
         "say:\xff"
         "x"},
        {"not telnet", "Ann\xff\xfd\x03\r\nsay:\xff\xff\r\n", "Ann\xff\xfd\x03", "say:\xff\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket peer = RawSocket::connectTo(listener.port());
        LineConnection connection(listener.accept());
        connection.DetectTelnet = true;
        for (const char byte : c.sent) {
            peer.send(std::string(1, byte));
        }
        EXPECT_EQ(connection.ReadLine(), c.first);
        EXPECT_EQ(connection.ReadLine(), c.second);
    }
}

// A taught answer may hold any byte. A telnet client would take a lone 0xFF for a command (FF FA
// would even swallow everything up to an FF F0), so it gets each doubled; anyone else gets the
// bytes as they are. Written from other threads than the reader, as the server's pass-ons are.
TEST(TelnetFilter, OnlyATelnetPeerGetsItsIacBytesDoubled) {
    TcpListener listener;
    listener.open(0, 15);
    const std::string text =
        "say:\xff\xfa\x1f"
        "after\xff";
    struct Case {
        const char* name;
        std::string firstBytes;
        std::string line;  // as it must arrive
    };
    const Case cases[] = {
        {"telnet",
         "\xff\xfd\x03"
         "Ann\r\n",
         "say:\xff\xff\xfa\x1f"
         "after\xff\xff\r\n"},
        {"not telnet", "Ann\r\n", text + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket peer = RawSocket::connectTo(listener.port());
        LineConnection connection(listener.accept());
        connection.DetectTelnet = true;
        peer.send(c.firstBytes);
        EXPECT_EQ(connection.ReadLine(), "Ann");
        std::async(std::launch::async, [&] { connection.WriteLine(text); }).get();
        EXPECT_TRUE(std::async(std::launch::async, [&] { return connection.TryWriteLine(text); }).get());
        std::string received = peer.receive(2 * c.line.size());
        EXPECT_EQ(received, c.line + c.line);
        // What a telnet client makes of it is the text itself.
        if (c.firstBytes.front() == '\xff') {
            received.resize(TelnetFilter().filter(received.data(), received.size()));
            EXPECT_EQ(received, text + "\r\n" + text + "\r\n");
        }
    }
}

}  // namespace
