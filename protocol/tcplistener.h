#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class FileDescriptor;

// A listening IPv4 TCP socket on 0.0.0.0 with address reuse, so a restart is not blocked by
// connections that are still closing.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds 0.0.0.0:port (0 picks a free port) and listens with the given backlog.
    // Throws TransportError (10048 when the port is in use).
    void open(std::uint16_t port, int backlog);

    // The port actually bound, so a caller that asked for 0 learns which one it got.
    std::uint16_t port() const;

    // Blocks until a connection arrives and returns its socket (TCP_NODELAY set), or -1 once
    // close() has been called. Transient accept errors are retried; others throw TransportError.
    int accept();

    // Stops listening; wakes a thread blocked in accept(). Safe from any thread, idempotent.
    void close();

    // True between a successful open() and close().
    bool isOpen() const;

private:
    mutable std::mutex m_mutex;  // guards the members below
    std::shared_ptr<FileDescriptor> m_socket;
    std::uint16_t m_port = 0;
};
