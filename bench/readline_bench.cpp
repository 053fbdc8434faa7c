// Lines per second through LineConnection::ReadLine over loopback, beside a raw recv loop that
// moves the same bytes, and the line splitter alone beside a bare memchr scan of the same buffer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lineconnection.h"
#include "linesplitter.h"
#include "tcplistener.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each ReadLine run reads exactly this many lines, and the splitter and memchr runs exit unless
// they count this many.
constexpr std::size_t LineCount = 1'000'000;
// An odd count, so that after sorting, index Rounds / 2 (3 of 7) is the true median.
constexpr int Rounds = 7;

// LineCount lines of 36..44 bytes of text, each followed by CR LF.
std::string makeStream() {
    std::string stream;
    // The longest line is 44 bytes including CR LF, so this reserve holds the whole stream without
    // reallocating.
    stream.reserve(LineCount * 44);
    // Larger than the 44-byte maximum, so snprintf never truncates and its return value is the
    // exact length appended.
    char text[64];
    for (std::size_t i = 0; i < LineCount; ++i) {
        const int padding = static_cast<int>(i % 9);
        const int length = std::snprintf(text, sizeof text, "say:line %07zu of the benchmark %.*s\r\n", i,
                                         padding, "xxxxxxxxx");
        stream.append(text, static_cast<std::size_t>(length));
    }
    return stream;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Sends the whole stream in 64 KiB pieces, then ends it.
void sendAll(int fd, const std::string& stream) {
    std::size_t sent = 0;
    while (sent < stream.size()) {
        const std::size_t piece = std::min<std::size_t>(65536, stream.size() - sent);
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t taken = ::send(fd, stream.data() + sent, piece, MSG_NOSIGNAL);
        // An interrupted send is retried; any other failure, or zero bytes taken, ends the
        // benchmark.
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken <= 0) {
            std::perror("send");
            std::exit(1);
        }
        // send may take less than the piece, so the offset moves by what was actually taken.
        sent += static_cast<std::size_t>(taken);
    }
    ::shutdown(fd, SHUT_WR);
}

// Seconds to take every line of the stream from one loopback connection, read by `consume`.
template <typename Consume>
double timeOverLoopback(TcpListener& listener, const std::string& stream, Consume consume) {
    // The connection is made before accept, so accept returns this very connection and the
    // handshake is not timed.
    const int writerFd = connectLoopback(listener.port());
    const int readerFd = listener.accept();
    const Clock::time_point start = Clock::now();
    // The writer runs on its own thread because a single thread would block in send once the
    // socket buffers fill with no reader. std::cref passes the stream without copying it.
    std::thread writer(sendAll, writerFd, std::cref(stream));
    consume(readerFd);
    // The clock stops when the reader has everything; joining the writer afterwards keeps its
    // final shutdown out of the figure.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(writerFd);
    return seconds;
}

double rawRecvSeconds(TcpListener& listener, const std::string& stream) {
    return timeOverLoopback(listener, stream, [&](int fd) {
        std::vector<char> buffer(32768);
        std::size_t total = 0;
        // recv returns 0 once the writer's shutdown arrives and every byte has been read, which
        // ends the loop.
        for (;;) {
            const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (received <= 0) {
                break;
            }
            total += static_cast<std::size_t>(received);
        }
        if (total != stream.size()) {
            std::fprintf(stderr, "raw recv got %zu of %zu bytes\n", total, stream.size());
            std::exit(1);
        }
        ::close(fd);
    });
}

double readLineSeconds(TcpListener& listener, const std::string& stream) {
    return timeOverLoopback(listener, stream, [&](int fd) {
        LineConnection connection(fd);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < LineCount; ++i) {
            // The total can match the stream only if each returned line excludes its two-byte CR
            // LF, so 2 is added back per line.
            bytes += connection.ReadLine().size() + 2;
        }
        if (bytes != stream.size()) {
            std::fprintf(stderr, "ReadLine got %zu of %zu bytes\n", bytes, stream.size());
            std::exit(1);
        }
    });
}

double splitterSeconds(const std::string& stream) {
    const Clock::time_point start = Clock::now();
    LineSplitter splitter;
    std::size_t lines = 0;
    // The stream is fed in 32,768-byte slices, the same size as the raw recv buffer, so lines
    // straddle slice boundaries as they would over a socket.
    for (std::size_t at = 0; at < stream.size(); at += 32768) {
        splitter.feed(std::string_view(stream).substr(at, 32768));
        // Lines are drained after each feed until next reports something other than a complete
        // line, such as a partial line waiting for the next slice.
        for (LineSplitter::Result result = splitter.next(); result.status == LineSplitter::Status::Line;
             result = splitter.next()) {
            ++lines;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (lines != LineCount) {
        std::fprintf(stderr, "splitter found %zu lines\n", lines);
        std::exit(1);
    }
    return seconds;
}

double memchrSeconds(const std::string& stream) {
    const Clock::time_point start = Clock::now();
    std::size_t lines = 0;
    const char* at = stream.data();
    const char* end = at + stream.size();
    // Only LF is searched for. The CR before it costs this floor nothing.
    while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char*>(lf) + 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (lines != LineCount) {
        std::fprintf(stderr, "memchr found %zu lines\n", lines);
        std::exit(1);
    }
    return seconds;
}

// Median times of two runs taken in turns, so that both meet the same load from other processes
// and one lucky or unlucky round does not decide the ratio.
template <typename RunA, typename RunB>
std::pair<double, double> mediansInTurns(RunA runA, RunB runB) {
    std::vector<double> timesA;
    std::vector<double> timesB;
    // A and B alternate within each round, so a slow stretch of the machine falls on both rather
    // than on one.
    for (int round = 0; round < Rounds; ++round) {
        timesA.push_back(runA());
        timesB.push_back(runB());
    }
    std::sort(timesA.begin(), timesA.end());
    std::sort(timesB.begin(), timesB.end());
    return {timesA[Rounds / 2], timesB[Rounds / 2]};
}

void print(const char* name, double seconds, const char* floorName, double floorSeconds) {
    // The ratio equals floorSeconds / seconds, so below 1 means slower than the floor: 0.5 s
    // against a 0.25 s floor is 2.0 against 4.0 Mlines/s, a ratio of 0.5.
    const double rate = LineCount / seconds / 1e6;
    const double floorRate = LineCount / floorSeconds / 1e6;
    std::printf("%s: %.1f Mlines/s  %s: %.1f Mlines/s  ratio %.2f\n", name, rate, floorName, floorRate,
                rate / floorRate);
}

}  // namespace

int main() {
    const std::string stream = makeStream();
    std::printf("%zu lines, %.1f MB, average %.1f bytes a line, median of %d rounds\n", LineCount,
                stream.size() / 1e6, static_cast<double>(stream.size()) / LineCount, Rounds);

    // One listener serves every round; each timed run makes and accepts a new connection on it.
    TcpListener listener;
    listener.open(0, 15);
    // The raw recv floor is the first run of each pair and ReadLine the second, matching the order
    // of the returned medians.
    const auto [raw, readLine] = mediansInTurns([&] { return rawRecvSeconds(listener, stream); },
                                                [&] { return readLineSeconds(listener, stream); });
    print("readline", readLine, "raw recv floor", raw);

    const auto [scan, split] =
        mediansInTurns([&] { return memchrSeconds(stream); }, [&] { return splitterSeconds(stream); });
    print("splitter", split, "memchr scan floor", scan);
    return 0;
}
