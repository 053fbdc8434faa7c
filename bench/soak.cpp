// Soak: the server core against 100 clients at once for a given time, half of them well-behaved
// chatters (some of them telnet clients) and half hostile: readers that stop reading, resets in
// the middle of a line, over-long lines, connections that never send a name, and random bytes.
// Prints the lines well-behaved clients lost (must be 0), their p99 answer time, and the server's
// resident memory, open descriptors and tree size at the start, after warm-up and at the end.
// All traffic stays on 127.0.0.1.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chatserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Cleared by main once the run's time is up; every client loop, sleepFor and the two close waits
// in Peer check it, so the client threads can end and be joined.
std::atomic<bool> g_running{true};

// A client socket to the server with just what the soak needs.
class Peer {
public:
    // A positive receiveBuffer shrinks the socket's receive buffer before connecting, so a client
    // that stops reading fills it quickly (the slow readers use 4096). m_ok holds only whether
    // connect succeeded; the destructor closes m_fd either way.
    explicit Peer(std::uint16_t port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        // No Nagle delay, so each short line leaves at once and the measured answer time is the
        // server's, not the sender's batching.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return m_ok; }

    // Sends what the socket takes within the time; false once it cannot take more.
    bool send(const std::string& bytes, std::chrono::milliseconds within = 5000ms) {
        std::size_t sent = 0;
        const auto deadline = Clock::now() + within;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            pollfd wanted{m_fd, POLLOUT, 0};
            ::poll(&wanted, 1, 50);
        }
        return true;
    }

    // The next line without CR LF; nullopt on timeout or at the end of the stream.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // Reads and drops everything until the server closes; false if it has not within the time.
    bool waitForClose(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!m_closed && g_running && Clock::now() < deadline) {
            fill(std::min(deadline, Clock::now() + 200ms));
            m_buffer.clear();
        }
        return m_closed;
    }

    // Waits, reading nothing, until the server ends the connection (a reset or an error shows).
    bool waitForAbortWithoutReading(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && g_running) {
            pollfd wanted{m_fd, POLLRDHUP, 0};
            if (::poll(&wanted, 1, 200) > 0 && (wanted.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
                return true;
            }
        }
        return false;
    }

    // Linger on with a zero timeout makes the destructor's close abort the connection with a reset
    // instead of an orderly end.
    void reset() {
        linger option{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }

private:
    // One recv of up to 64 KB after poll waits for the time left. A poll timeout returns false but
    // leaves the connection usable. A recv of 0 or an error sets m_closed for good, so every later
    // fill returns false at once.
    bool fill(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || m_closed) {
            return false;
        }
        pollfd wanted{m_fd, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_ok = false;
    bool m_closed = false;
    std::string m_buffer;
};

// Shared by all 100 client threads under mutex; main reads it only after joining them. answerMs
// holds the times of correctly answered lines only, and lost counts every sent line whose answer
// was wrong or missing.
struct Results {
    std::mutex mutex;
    std::vector<double> answerMs;
    long sent = 0;
    long lost = 0;
    long reconnects = 0;
    long hostileConnections = 0;
};

// Sleeps in steps of at most 100 ms, so a cleared g_running ends the wait within about 100 ms.
void sleepFor(std::chrono::milliseconds time) {
    const auto until = Clock::now() + time;
    while (g_running && Clock::now() < until) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 100ms));
    }
}

// Says "Hello" again and again, expecting "Hi there" each time.
void chatter(std::uint16_t port, int index, bool telnet, Results& results) {
    // Seeded by index, so each chatter's pauses repeat from run to run. The telnet chatters put
    // fixed bytes before their name.
    std::mt19937 random(static_cast<unsigned>(index));
    const std::string name = (telnet ? "Telnet" : "Well") + std::to_string(index);
    while (g_running) {
        Peer peer(port);
        std::string opening = telnet ? std::string("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20") : "";
        // The handshake must give the exact welcome line and then any second line within 10 s
        // each. Otherwise the attempt counts as a reconnect and the chatter waits 500 ms before a
        // fresh connection.
        if (!peer.ok() || !peer.send(opening + name + "\r\n") ||
            peer.readLine(10s) != "Welcome to Parleyvane (Version 0.1" || !peer.readLine(10s)) {
            std::lock_guard lock(results.mutex);
            ++results.reconnects;
            sleepFor(500ms);
            continue;
        }
        while (g_running) {
            // Timed from before the send to the answer, so a blocked send counts in the answer
            // time.
            const auto start = Clock::now();
            const bool sent = peer.send("say:Hello\r\n");
            const std::optional<std::string> answer = sent ? peer.readLine(10s) : std::nullopt;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            {
                std::lock_guard lock(results.mutex);
                ++results.sent;
                if (answer == "say:Hi there") {
                    results.answerMs.push_back(ms);
                } else {
                    ++results.lost;
                }
            }
            // After a lost line the connection is abandoned and the outer loop connects again;
            // answered lines are followed by a pause of 50 to 299 ms.
            if (answer != "say:Hi there") {
                break;  // connect again
            }
            sleepFor(std::chrono::milliseconds(50 + random() % 250));
        }
    }
}

// One of the hostile kinds, again and again.
void hostile(std::uint16_t port, int index, int kind, Results& results) {
    // Seeds start at 1000 so they differ from the chatters' seeds 0 to 49.
    std::mt19937 random(static_cast<unsigned>(1000 + index));
    while (g_running) {
        {
            std::lock_guard lock(results.mutex);
            ++results.hostileConnections;
        }
        switch (kind) {
            // The tree answers "Big" with 16,379 bytes, so 400 of them queue about 6.5 MB that
            // this client never reads. The lines go out for at most one second, then the client
            // waits up to 30 s for the server to end it.
            case 0: {  // stops reading: sends lines with 16 KB answers and never reads them
                Peer peer(port, 4096);
                peer.send("Slow" + std::to_string(index) + "\r\n");
                std::string lines;
                for (int i = 0; i < 400; ++i) {
                    lines += "say:Big\r\n";
                }
                peer.send(lines, 1000ms);
                peer.waitForAbortWithoutReading(30s);
                break;
            }
            case 1: {  // resets in the middle of a line
                Peer peer(port);
                peer.send("Reset" + std::to_string(index) + "\r\n");
                peer.readLine(2s);
                // Half a line without its end, then a reset after 0 to 199 ms.
                peer.send("say:Hel");
                sleepFor(std::chrono::milliseconds(random() % 200));
                peer.reset();
                break;
            }
            case 2: {  // an over-long line: the server ends the connection
                Peer peer(port);
                peer.send("Long" + std::to_string(index) + "\r\n");
                // 20,000 bytes with no line end, more than the server takes in one line.
                peer.send("say:" + std::string(20000, 'y'));
                peer.waitForClose(10s);
                break;
            }
            case 3: {  // never sends a complete name line
                Peer peer(port);
                // No CR LF ever follows, so the name line never completes; the client waits up to
                // 90 s for the server to close.
                peer.send("Nobody");
                peer.waitForClose(90s);
                break;
            }
            default: {  // random bytes, never a say line
                Peer peer(port);
                peer.send("Noise" + std::to_string(index) + "\r\n");
                std::string noise(4096, ' ');
                // Every 's' and 'S' becomes '.', so no "say" can appear in the noise.
                for (char& c : noise) {
                    c = static_cast<char>(random() % 256);
                    if (c == 's' || c == 'S') {
                        c = '.';
                    }
                }
                peer.send(noise + "\r\n");
                peer.readLine(200ms);
                break;
            }
        }
        // A pause of 100 to 499 ms before the next hostile connection.
        sleepFor(std::chrono::milliseconds(100 + random() % 400));
    }
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 tests for the prefix; strtol skips the spaces and stops at " kB".
        // The result is -1 if no such line is found.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Entries starting with '.' are skipped, which drops "." and "..".
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
        --count;  // the directory's own descriptor
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto length =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    // A fifth of the run, at most 60 s. For example, 10 minutes gives 120 s capped to 60 s, and 2
    // minutes gives 24 s.
    const auto warmUp = std::min<Clock::duration>(length / 5, std::chrono::seconds(60));

    SilentServerEvents events;
    ChatServer server(events, 1);
    server.withTree([](DialogTree& tree) {
        const auto root = tree.appendChild(std::nullopt, "Root");
        tree.appendChild(tree.appendChild(root, "Hello"), "Hi there");
        // This answer makes the slow readers' replies large enough to fill their small receive
        // buffers.
        tree.appendChild(tree.appendChild(root, "Big"), std::string(16379, 'x'));
        tree.appendChild(tree.appendChild(root, "--Greetings--"), "Good day");
    });
    server.setAnswerWait(1);
    server.start(0);
    const std::uint16_t port = server.port();
    const auto nodes = [&] { return server.withTree([](const DialogTree& tree) { return tree.count(); }); };
    const auto report = [&](const char* when) {
        std::printf("%-16s RSS %7ld KB, %4d open descriptors, %zu tree nodes, %d clients counted in\n", when,
                    residentKb(), openDescriptors(), nodes(), server.clientCount());
        std::fflush(stdout);
    };
    report("start:");

    Results results;
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        // i % 5 == 4 makes 10 of the 50 chatters telnet clients. In the next loop i % 5 gives 10
        // hostile threads of each of the five kinds.
        clients.emplace_back(chatter, port, i, i % 5 == 4, std::ref(results));
    }
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back(hostile, port, i, i % 5, std::ref(results));
    }
    const auto started = Clock::now();
    std::this_thread::sleep_for(warmUp);
    report("after warm-up:");
    std::this_thread::sleep_until(started + length);
    report("end, running:");
    // Joining waits for each thread's current call to return; readLine and send do not check
    // g_running, so this can take up to their timeouts.
    g_running = false;
    for (std::thread& client : clients) {
        client.join();
    }
    const bool stopped = server.stop();
    report("end, stopped:");

    std::sort(results.answerMs.begin(), results.answerMs.end());
    // Lower nearest rank at p·(n−1), truncated. With 1,000 times, p 0.99 gives index 989; with
    // none, 0.
    const auto percentile = [&](double p) {
        return results.answerMs.empty() ? 0.0
                                        : results.answerMs[static_cast<std::size_t>(
                                              p * static_cast<double>(results.answerMs.size() - 1))];
    };
    std::printf(
        "%.1f minutes, 100 clients (40 plain and 10 telnet chatters; 10 each of slow readers, resets, "
        "over-long lines, nameless, random bytes)\n",
        minutes);
    std::printf(
        "well-behaved lines: %ld sent, %ld lost, %ld reconnects; answer time p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms\n",
        results.sent, results.lost, results.reconnects, percentile(0.5), percentile(0.99),
        results.answerMs.empty() ? 0.0 : results.answerMs.back());
    std::printf("hostile connections made: %ld; server stopped cleanly: %s\n", results.hostileConnections,
                stopped ? "yes" : "no");
    // The exit status is 0 only if no well-behaved line was lost and the server stopped cleanly.
    return results.lost == 0 && stopped ? 0 : 1;
}
