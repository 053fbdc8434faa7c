#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linesplitter.h"
#include "telnetfilter.h"

class FileDescriptor;

// One TCP connection carrying CR LF terminated lines of 8-bit bytes.
//
// The server wraps every accepted socket in one; the client owns one and reopens it with Connect.
// ReadLine is called by one thread at a time; WriteLine and HangUp may be called from any thread,
// also while another thread waits in ReadLine. Failures are thrown as the LineError kinds of
// lineerrors.h and abandon the rest of the caller's handler.
class LineConnection {
public:
    static constexpr std::size_t MaxLineLength = 16384;
    static constexpr int DefaultTimeout = -1;

    // A connection that never had a socket: reads and writes fail with NoConnection.
    LineConnection();
    // Takes ownership of an accepted, connected socket; the connection starts open.
    explicit LineConnection(int socketFd);
    ~LineConnection();

    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Client side: discards whatever an earlier connection left unread, clears its closed state,
    // connects to host:port ("LOCALHOST" in any case means 127.0.0.1; other names are looked up)
    // and then runs OnConnected. A failed connect or a throwing OnConnected closes the socket
    // without OnDisconnected and rethrows.
    void Connect(const std::string& host, int port);
    // Client side, with a socket a Dialer opened on another thread: like Connect from the moment
    // the connection stands (earlier unread bytes dropped, then OnConnected).
    void Connect(std::shared_ptr<FileDescriptor> connected);

    // The next line without its terminator. timeoutMs bounds each wait for bytes; DefaultTimeout
    // means ReadTimeout (0: no limit). A timed-out read returns "" and keeps incomplete bytes.
    std::string ReadLine(int timeoutMs = DefaultTimeout);

    // The next line, or nullopt when no complete line has arrived within timeoutMs in all, however
    // the bytes trickle in; an empty line is "" and so told apart from the timeout.
    std::optional<std::string> ReadLineWithin(int timeoutMs);

    // Sends text + CR LF in one hand-over; concurrent writers never interleave their lines.
    void WriteLine(const std::string& text);

    // For writers that must never wait on this peer (another client's thread, the window): sends
    // text + CR LF only if the socket can take the whole line at once. False, with nothing sent,
    // when the output is backed up (the peer does not read) so the line would have to wait. A
    // line the socket took only in part cannot be taken back, so the connection is then hung up
    // and ConnectionClosed thrown. Fails like WriteLine otherwise.
    bool TryWriteLine(const std::string& text);

    // True while this side's socket is open.
    bool IsConnected() const;

    // Closes this side in order (FIN after what was written) and reports OnDisconnected, when
    // the socket is open; does nothing otherwise. Wakes a reader blocked in ReadLine.
    void HangUp();

    // Milliseconds a read given DefaultTimeout waits; 0 waits without limit.
    int ReadTimeout = 0;

    // Server side: when the peer's first byte is IAC (0xFF), as a telnet client's always is, the
    // peer's telnet commands are removed from all it sends before lines are framed, and every
    // 0xFF in the lines written to it from then on is sent doubled (IAC IAC). Any other peer's
    // bytes are framed and sent exactly as they come. Set before the first read.
    bool DetectTelnet = false;

    // Server side: output that waits in the socket unacknowledged this long, because the peer
    // stopped reading or vanished, ends the connection (reads and writes then fail with
    // TransportError 10060). The limit holds only while output is queued, so it never cuts
    // short keepalive's probing of an idle peer. Zero sets none. Set before the first read or
    // write; a reader then wakes at least this often to lift the limit once the output is gone.
    std::chrono::milliseconds WriteDeadline{0};

    // Lifts the write limit once the peer has acknowledged all output: for a server thread that
    // waits a long while without reading (the limit would otherwise stay set over an idle
    // connection). Does nothing while output is queued, while another line is being written, or
    // on a closed connection.
    void LiftWriteDeadlineIfDrained();

    // Reported inside Connect once the connection stands.
    std::function<void()> OnConnected;
    // Reported at most once per open, right after this side's socket was closed by HangUp or by
    // a read that met the end of the stream (before that read throws).
    std::function<void()> OnDisconnected;

private:
    enum class State { NoSocket, Open, Closed };

    // The next line; timeoutMs bounds each wait, or the whole call when `total`; nullopt when it
    // passed without a complete line.
    std::optional<std::string> readLine(int timeoutMs, bool total);
    // text + CR LF as they go on the wire: a telnet peer's 0xFF bytes doubled.
    std::string lineBytes(const std::string& text) const;
    // Sends all of bytes; the write mutex must be held.
    void sendAll(const std::shared_ptr<FileDescriptor>& socket, const std::string& bytes);
    // Sets the kernel's limit on unacknowledged output before bytes are queued; the write mutex
    // must be held.
    void armWriteDeadline(int fd);
    // Lifts that limit once all output is acknowledged; called by the reading thread, it skips
    // the check while a writer holds the write mutex.
    void disarmWhenDrained(int fd);
    // Bounds how long a receive on the socket waits (-1: without limit); set only when it changes.
    void setReceiveWait(int fd, int waitMs);
    // Turns a failed send into its failure, closing the socket for the aborting codes.
    [[noreturn]] void failSend(int posixErrno);

    // The open socket for one system call; throws NoConnection or ConnectionClosed otherwise.
    std::shared_ptr<FileDescriptor> socketInUse() const;
    // Moves an open connection to closed (shutdown now, close once no thread uses the socket);
    // true only for the one caller that did it, which decides about OnDisconnected.
    bool closeOpenSocket();
    bool isOpen() const;
    void reportDisconnected() const;
    // True when the socket has room to take more bytes now.
    static bool isWritable(int fd);
    // Turns a receive that met the end of the stream (error 0) or failed into its failure.
    [[noreturn]] void failReceive(int posixErrno);

    mutable std::mutex m_stateMutex;  // guards m_state and m_socket
    State m_state = State::NoSocket;
    std::shared_ptr<FileDescriptor> m_socket;
    std::mutex m_writeMutex;  // one line at a time reaches the socket
    // True while the socket carries the WriteDeadline as its user timeout (guarded by
    // m_writeMutex).
    bool m_deadlineArmed = false;
    // Set by the reading thread when the peer turned out to speak telnet; read by writers.
    std::atomic<bool> m_telnetPeer{false};
    // Touched only by the reading thread.
    LineSplitter m_input;
    bool m_receivedAny = false;
    // The receive timeout the socket carries, in ms; -1 for none, as a new socket has.
    int m_receiveWaitMs = -1;
    std::optional<TelnetFilter> m_telnet;
};
