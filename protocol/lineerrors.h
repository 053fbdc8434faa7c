#pragma once

#include <stdexcept>
#include <string>

// Base of every failure a LineConnection or TcpListener reports; what() is the text shown to users.
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peer closed the stream, or this side's socket is closed: "Connection Closed Gracefully."
class ConnectionClosed : public LineError {
public:
    ConnectionClosed();
};

// More than MaxLineLength bytes arrived before a line feed: "Max line length exceeded."
class LineTooLong : public LineError {
public:
    LineTooLong();
};

// A read or write on a connection that never had a socket: "Not Connected"
class NoConnection : public LineError {
public:
    NoConnection();
};

// A socket error, carrying its code from the protocol's table:
// "Socket Error # <code>" CR LF "<text of the code>".
class TransportError : public LineError {
public:
    explicit TransportError(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// The protocol's error codes that the rest of the program acts on.
namespace SocketErrorCode {
inline constexpr int ConnectionAborted = 10053;
inline constexpr int ConnectionReset = 10054;
inline constexpr int Shutdown = 10058;
inline constexpr int TimedOut = 10060;
inline constexpr int ConnectionRefused = 10061;
inline constexpr int AddressInUse = 10048;
inline constexpr int HostNotFound = 11001;
}  // namespace SocketErrorCode

// The text of a protocol error code; empty for a code the table does not list.
std::string socketErrorText(int code);

// Maps a POSIX errno value onto the protocol's error code of the same meaning; an errno without
// an equivalent keeps its own number.
int socketErrorCode(int posixErrno);
