#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A scripted stand-in for the chat server: listens on 127.0.0.1 with a port the system picks,
// takes one client at a time, and reads and writes raw bytes. Every wait is bounded so a client
// that misbehaves fails the test instead of hanging it.
class FakeServer {
public:
    static constexpr int WaitMs = 2000;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return m_port; }

    // Takes the next pending connection, dropping the previous one; false when none came in time.
    bool accept();
    // The next line from the client without its CR LF; nullopt on end of stream or time-out.
    std::optional<std::string> readLine();
    // True when the client's end of stream arrives in time (bytes before it are discarded).
    bool waitForClose();
    // Writes raw bytes to the client.
    void send(std::string_view bytes);
    // Shuts the sending direction and closes: the client sees an orderly end of stream.
    void closeOrderly();
    // Closes with an immediate reset.
    void reset();
    // Stops listening, so a later connect to port() is refused.
    void stopListening();

private:
    void closeClient();

    int m_listener = -1;
    int m_client = -1;
    std::uint16_t m_port = 0;
    std::string m_buffer;
};
