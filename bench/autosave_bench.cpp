// Saving the dialog tree while the server runs, each figure beside a floor measured in the same
// run:
// - a save's two steps for 100,000 and 1,000,000 nodes: the copy under the server-wide lock
//   (floor: one memcpy of as many bytes into a ready buffer) and the write without it (floor:
//   writing and syncing the same file's bytes, prepared in advance);
// - the 99th percentile round trip of a chatting client while saves of a 1,000,000-node tree
//   run back to back, against the same client without saves (aim: at most 2x).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "autosaver.h"
#include "chatserver.h"
#include "loopbackload.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string sentence(std::size_t k) {
    return "a sentence of about thirty bytes " + std::to_string(k);
}

// Root, then questions with three answers each: `nodes` nodes in all (rounded to whole questions).
void buildTree(ChatServer& server, std::size_t nodes) {
    const std::size_t questions = (nodes - 1) / 4;
    server.withTree([&](DialogTree& tree) {
        tree.clear();
        const auto root = tree.appendLast(0, "Root");
        (void)root;
        for (std::size_t k = 0; k < questions; ++k) {
            tree.appendLast(1, sentence(k));
            for (std::size_t a = 1; a <= 3; ++a) {
                tree.appendLast(2, sentence((k + a) % questions));
            }
        }
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The floor of the copy: one memcpy of as many bytes into a buffer that is ready for them.
double copyFloorMs(std::size_t bytes) {
    const std::vector<char> source(bytes, 'x');
    std::vector<char> target(bytes, '\0');
    const auto start = Clock::now();
    std::memcpy(target.data(), source.data(), bytes);
    const auto took = Clock::now() - start;
    volatile char sink = target[bytes / 2];
    (void)sink;
    return ms(took);
}

// The floor of the write: the same bytes, ready in memory, written, synced and renamed into place.
double writeFloorMs(const std::string& bytes, const std::string& path) {
    const auto start = Clock::now();
    const std::string temporary = path + ".floor";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), (path + ".floordone").c_str());
    return ms(Clock::now() - start);
}

std::string readFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[1 << 16];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void saveSteps(std::size_t nodes, const std::string& path) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    buildTree(server, nodes);
    std::vector<double> held, written, copyFloor, writeFloor;
    for (int round = 0; round < 5; ++round) {
        const SaveTimes times = server.savetree(path);
        held.push_back(ms(times.lockHeld));
        written.push_back(ms(times.writing));
    }
    const std::string bytes = readFile(path);
    const std::size_t copied = bytes.size() + 20 * nodes;  // texts plus the arrays beside them
    for (int round = 0; round < 5; ++round) {
        copyFloor.push_back(copyFloorMs(copied));
        writeFloor.push_back(writeFloorMs(bytes, path));
    }
    std::printf("%9zu nodes  lock held %7.2f ms (max %7.2f)  floor %6.2f ms  ratio %5.2f\n", nodes,
                median(held), *std::max_element(held.begin(), held.end()), median(copyFloor),
                median(held) / median(copyFloor));
    std::printf("%9zu nodes  write     %7.2f ms               floor %6.2f ms  ratio %5.2f\n", nodes,
                median(written), median(writeFloor), median(written) / median(writeFloor));
}

// Round trips in microseconds of one client saying known sentences for the given time; every
// line also teaches the bot, so the tree keeps changing.
std::vector<double> chat(ChatServer& server, std::size_t questions, Clock::duration duration) {
    loopback::Client client(server.port());
    client.send("Bench");
    client.readLine();
    client.readLine();
    std::vector<double> trips;
    const auto end = Clock::now() + duration;
    for (std::size_t k = 0; Clock::now() < end; ++k) {
        const auto start = Clock::now();
        client.send("say:" + sentence((k * 7919) % questions));
        const std::string reply = client.readLine();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply.starts_with("say:")) {
            throw std::runtime_error("unexpected reply: " + reply);
        }
        std::this_thread::sleep_for(1ms);  // a person types slower still
    }
    return trips;
}

void chatDuringSaves(std::size_t nodes, const std::string& path) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    buildTree(server, nodes);
    server.setAnswerWait(1);
    server.start(0);
    const std::size_t questions = (nodes - 1) / 4;

    const std::vector<double> quiet = chat(server, questions, 6s);

    // The autosave as the server runs it, with an interval so short that one save follows the
    // other: the chat changes the tree all the time.
    std::vector<double> busy;
    {
        Autosaver autosaver(server, path, 1ms);
        busy = chat(server, questions, 6s);
    }
    server.stop();

    const double busy99 = percentile(busy, 0.99), quiet99 = percentile(quiet, 0.99);
    std::printf(
        "chat p99 round trip with %zu-node saves back to back %8.1f us  floor (no saves) %8.1f us  "
        "ratio %5.2f (aim <= 2)\n",
        nodes, busy99, quiet99, busy99 / quiet99);
    std::printf("%-52s p50 %8.1f us  floor %8.1f us; lines %zu / %zu\n", "", percentile(busy, 0.5),
                percentile(quiet, 0.5), busy.size(), quiet.size());
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/autosave_bench.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        return 1;
    }
    const std::string path = dir + "/Dialogs.dlg";
    saveSteps(100'000, path);
    saveSteps(1'000'000, path);
    chatDuringSaves(1'000'000, path);
    std::filesystem::remove_all(dir);
    return 0;
}
