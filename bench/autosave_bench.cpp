// Saving the dialog tree while the server runs, measured from outside the store, each figure beside
// a floor measured in the same run:
// - saves of 100,000 and 1,000,000 nodes back to back: the longest wait for the server-wide lock
//   that a thread taking it every few hundred microseconds sees (floor: one memcpy of as many
//   bytes into a ready buffer, which is what the copy under the lock amounts to), and the time of
//   a whole save (floor: writing and syncing the same file's bytes, prepared in advance);
// - the waits for the lock while every core is busy at the normal priority and the autosave saves
//   back to back, against the same waits without the autosave;
// - the 99th percentile round trip of a chatting client while the autosave saves a 1,000,000-node
//   tree back to back, against the same client without saves (aim: at most 2x); then the same
//   with every core kept busy by threads of the normal priority, as on a loaded machine, where a
//   copy made at a low priority would hold the lock for many times its length.
// Usage: bench_autosave [nodes of the large tree, 1000000 by default]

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

#include "chatserver.h"
#include "loopbackload.h"
#include "treestore.h"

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

// Takes the server lock every few hundred microseconds, as a connection thread would, and keeps
// every wait for it.
class LockProbe {
public:
    explicit LockProbe(ChatServer& server)
        : m_thread([this, &server] {
              while (!m_stopping) {
                  const auto start = Clock::now();
                  server.withTree([](DialogTree&) {});
                  m_waits.push_back(ms(Clock::now() - start));
                  std::this_thread::sleep_for(200us);
              }
          }) {}
    ~LockProbe() { stop(); }
    // Ends the probing and gives the waits in milliseconds.
    std::vector<double> stop() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_waits;
    }

private:
    std::atomic<bool> m_stopping{false};
    std::vector<double> m_waits;  // the probing thread's until it is joined
    std::thread m_thread;
};

// Keeps every core busy at the normal priority until it goes.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            m_threads.emplace_back([this] {
                volatile std::uint64_t sink = 0;
                while (!m_stopping.load(std::memory_order_relaxed)) {
                    sink = sink + 1;
                }
            });
        }
    }
    ~BusyCores() {
        m_stopping = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads;
};

// Makes the tree need a save without changing its file: two changes that cancel out.
void touch(ChatServer& server) {
    server.withTree([](DialogTree& tree) {
        const std::string root(tree.text(0));
        tree.setText(0, root + " ");
        tree.setText(0, root);
    });
}

void saveSteps(std::size_t nodes, const std::string& path) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    buildTree(server, nodes);
    server.store().open(path);
    std::vector<double> saves, copyFloor, writeFloor;
    LockProbe probe(server);
    for (int round = 0; round < 5; ++round) {
        touch(server);
        const auto start = Clock::now();
        server.store().saveChanges();
        saves.push_back(ms(Clock::now() - start));
    }
    const std::vector<double> waits = probe.stop();
    const double longestWait = *std::max_element(waits.begin(), waits.end());
    const std::string bytes = readFile(path);
    const std::size_t copied = bytes.size() + 20 * nodes;  // texts plus the arrays beside them
    for (int round = 0; round < 5; ++round) {
        copyFloor.push_back(copyFloorMs(copied));
        writeFloor.push_back(writeFloorMs(bytes, path));
    }
    std::printf("%9zu nodes  longest lock wait %7.2f ms  floor (memcpy) %6.2f ms  ratio %5.2f\n", nodes,
                longestWait, median(copyFloor), longestWait / median(copyFloor));
    std::printf("%9zu nodes  whole save        %7.2f ms  floor (write)  %6.2f ms  ratio %5.2f\n", nodes,
                median(saves), median(writeFloor), median(saves) / median(writeFloor));
}

// The longest wait for the server lock while every core is busy at the normal priority, as on a
// loaded machine, and the autosave saves back to back (the tree changes every few milliseconds),
// against a copy of as many bytes on the same busy cores: the copy under the lock must get its
// share of a core, or the lock is held for many times the copy's length.
void lockWaitsOnBusyCores(std::size_t nodes, const std::string& path) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    buildTree(server, nodes);
    server.store().open(path);
    const BusyCores load;
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        while (changing) {
            touch(server);
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto probeFor = [&](Clock::duration duration) {
        LockProbe probe(server);
        std::this_thread::sleep_for(duration);
        return probe.stop();
    };
    const std::vector<double> quiet = probeFor(3s);
    server.store().startAutosave(1ms);
    const std::vector<double> saving = probeFor(5s);
    server.store().stopAutosave();
    changing = false;
    changer.join();
    const std::size_t copied = readFile(path).size() + 20 * nodes;
    std::vector<double> copyFloor;
    for (int round = 0; round < 5; ++round) {
        copyFloor.push_back(copyFloorMs(copied));
    }
    const double longest = *std::max_element(saving.begin(), saving.end());
    std::printf(
        "%9zu nodes  busy cores: longest lock wait, autosave back to back %7.2f ms  floor (memcpy) %6.2f ms  "
        "ratio %5.2f\n",
        nodes, longest, median(copyFloor), longest / median(copyFloor));
    std::printf(
        "%9zu nodes  busy cores: p99.9 lock wait %6.3f ms; without autosave longest %6.3f ms, p99.9 %6.3f "
        "ms\n",
        nodes, percentile(saving, 0.999), *std::max_element(quiet.begin(), quiet.end()),
        percentile(quiet, 0.999));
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

void chatDuringSaves(std::size_t nodes, const std::string& path, bool busy) {
    SilentServerEvents events;
    ChatServer server(events, 1);
    buildTree(server, nodes);
    server.store().open(path);
    server.setAnswerWait(1);
    server.start(0);
    const std::size_t questions = (nodes - 1) / 4;
    std::unique_ptr<BusyCores> load;
    if (busy) {
        load = std::make_unique<BusyCores>();
    }

    const std::vector<double> quiet = chat(server, questions, 6s);

    // The autosave as the server runs it, with an interval so short that one save follows the
    // other: the chat changes the tree all the time.
    server.store().startAutosave(1ms);
    const std::vector<double> saving = chat(server, questions, 6s);
    server.store().stopAutosave();
    load.reset();
    server.stop();

    const double saving99 = percentile(saving, 0.99), quiet99 = percentile(quiet, 0.99);
    std::printf(
        "chat p99 round trip%s with %zu-node saves back to back %8.1f us  floor (no saves) %8.1f us  "
        "ratio %5.2f (aim <= 2)\n",
        busy ? " on busy cores" : "", nodes, saving99, quiet99, saving99 / quiet99);
    std::printf("%-52s p50 %8.1f us  floor %8.1f us; lines %zu / %zu\n", "", percentile(saving, 0.5),
                percentile(quiet, 0.5), saving.size(), quiet.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t large = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    if (large < 8) {
        std::fprintf(stderr, "usage: bench_autosave [nodes of the large tree, at least 8]\n");
        return 2;
    }
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/autosave_bench.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        return 1;
    }
    const std::string path = dir + "/Dialogs.dlg";
    saveSteps(std::min<std::size_t>(100'000, large), path);
    saveSteps(large, path);
    lockWaitsOnBusyCores(large, path);
    chatDuringSaves(large, path, false);
    chatDuringSaves(large, path, true);
    std::filesystem::remove_all(dir);
    return 0;
}
