#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The far end of a connection under test, driven byte by byte with plain socket calls. Receives
// time out after a few seconds so that a fault fails the test instead of hanging it.
class RawSocket {
public:
    // Connects to 127.0.0.1:port.
    static RawSocket connectTo(std::uint16_t port);
    // Takes ownership of a connected socket and gives it the receive timeout.
    explicit RawSocket(int fd);
    ~RawSocket();

    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&&) = delete;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Sends every byte or records a test failure.
    void send(std::string_view bytes);
    // Up to `count` bytes, fewer when the stream ends or the timeout passes.
    std::string receive(std::size_t count);
    // True when the stream ends within the timeout with no further byte.
    bool atEnd();
    // Orderly close: the peer reads the end of the stream.
    void close();
    // Abortive close (linger 0): the peer gets a reset.
    void reset();

private:
    int m_fd;
};
