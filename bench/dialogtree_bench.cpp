// Measures the dialog tree against the floors it cannot beat, each taken in the same run:
// loading and saving "Dialogs.dlg" against reading and writing the same bytes raw, how the times
// grow from 1,000,000 to 2,000,000 nodes, the memory a loaded node costs, and the answer scan
// against a bare loop over the same nodes. Times are processor time, except the saves, which
// wait for the disk (fsync) and are taken by the wall clock.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dialogfile.h"
#include "dialogqueries.h"
#include "dialogtree.h"
#include "processclock.h"
#include "serverlock.h"
#include "treestore.h"

namespace {

using namespace processclock;
constexpr std::size_t Million = 1'000'000;
constexpr int Rounds = 5;

using Clock = std::chrono::steady_clock;

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The best of several runs in milliseconds of this thread's processor time (user and system),
// which other work on a shared machine disturbs far less than the wall clock.
double bestCpuMs(int rounds, const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const double start = threadCpuMs();
        run();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

// The best of several runs in wall-clock milliseconds, for work that waits on the disk.
double bestWallMs(int rounds, const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

const char* const Words[] = {"hello", "what", "is",   "your", "name",    "how",  "are",   "you",
                             "today", "I",    "like", "the",  "weather", "very", "much",  "do",
                             "think", "so",   "yes",  "no",   "maybe",   "bot",  "where", "from"};

std::string sentence(std::mt19937& engine) {
    std::uniform_int_distribution<int> wordCount(1, 9);
    std::uniform_int_distribution<std::size_t> word(0, std::size(Words) - 1);
    std::string text;
    for (int n = wordCount(engine); n > 0; --n) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Words[word(engine)];
    }
    return text;
}

// A root, then questions with 0 to 6 answers each (3 on average), CR LF line ends.
std::string generateFile(std::size_t nodes) {
    std::mt19937 engine(42);
    std::uniform_int_distribution<int> answers(0, 6);
    std::string bytes = "Root\r\n";
    std::size_t made = 1;
    while (made < nodes) {
        bytes += '\t' + sentence(engine) + "?\r\n";
        ++made;
        for (int a = answers(engine); a > 0 && made < nodes; --a, ++made) {
            bytes += "\t\t" + sentence(engine) + "\r\n";
        }
    }
    return bytes;
}

std::string tempPath(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the whole file into one buffer with one open, one fstat-sized buffer and read calls.
std::size_t rawRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    for (ssize_t got;
         (got = ::read(fd, buffer.get() + total, static_cast<std::size_t>(size) + 1 - total)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

// Writes the bytes with the same durability as the tree's save: a new file, fsync, rename.
void rawWrite(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t done = 0; done < bytes.size();) {
        done += static_cast<std::size_t>(::write(fd, bytes.data() + done, bytes.size() - done));
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), path.c_str());
}

// Pushes the tree out of every cache level by writing a buffer larger than any last-level
// cache, so the 1M and 2M walks both read from memory and their ratio shows how the walk
// grows, not which of the two trees happened to fit in the cache.
void evictCaches() {
    static std::vector<char> flood(std::size_t{512} << 20);
    for (std::size_t i = 0; i < flood.size(); i += 64) {
        flood[i] = static_cast<char>(flood[i] + 1);
    }
}

// Visits every node in pre-order, as every query does.
std::size_t walk(const DialogTree& tree) {
    std::size_t sum = 0;
    const std::size_t n = tree.count();
    for (std::size_t i = 0; i < n; ++i) {
        sum += tree.level(i) + tree.textLength(i);
    }
    return sum;
}

struct FileTimes {
    double load;
    double save;
    double walk;
    double rawRead;
    double rawWrite;
    bool identical;
};

FileTimes measureFile(std::size_t nodes) {
    const std::string bytes = generateFile(nodes);
    const std::string source = tempPath("dialogtree_bench_source");
    const std::string saved = tempPath("dialogtree_bench_saved");
    const std::string raw = tempPath("dialogtree_bench_raw");
    writeFile(source, bytes);

    FileTimes times{};
    std::size_t sink = 0;
    // The raw read, too, starts on a trimmed heap, so both fill freshly mapped memory.
    times.rawRead = 1e300;
    for (int i = 0; i < Rounds; ++i) {
        ::malloc_trim(0);
        times.rawRead = std::min(times.rawRead, bestCpuMs(1, [&] { sink += rawRead(source); }));
    }
    // Each load goes into a fresh tree on a settled heap, as at start-up: the old tree is freed
    // and the heap trimmed outside the timing.
    DialogTree tree;
    times.load = 1e300;
    for (int i = 0; i < Rounds; ++i) {
        tree = DialogTree();
        ::malloc_trim(0);
        times.load = std::min(times.load, bestCpuMs(1, [&] { loadtree(tree, source); }));
    }
    times.walk = 1e300;
    for (int i = 0; i < Rounds; ++i) {
        evictCaches();
        times.walk = std::min(times.walk, bestCpuMs(1, [&] { sink += walk(tree); }));
    }
    times.rawWrite = bestWallMs(Rounds, [&] { rawWrite(raw, bytes); });
    {
        // The save as the server makes it: the copy, the bytes, a fresh temporary, fsync, rename.
        ServerLock lock;
        TreeStore store(tree, lock, [](const std::string&) {});
        store.open(saved);
        const std::string root(tree.text(0));
        times.save = bestWallMs(Rounds, [&] {
            // Two changes that cancel out: the same file, but a tree that has to be written.
            tree.setText(0, root + " ");
            tree.setText(0, root);
            store.saveChanges();
        });
    }
    times.identical = tree.count() == nodes && readFile(saved) == bytes;
    if (sink == 0) {
        std::puts("(nothing read)");
    }
    std::remove(source.c_str());
    std::remove(saved.c_str());
    std::remove((saved + ".lock").c_str());
    std::remove(raw.c_str());
    return times;
}

void printRatio(const char* what, double value, const char* floorName, double floor, double aim) {
    const double ratio = value / floor;
    std::printf("%-34s %9.2f ms   %-22s %9.2f ms   ratio %5.2f  (aim <= %.1f)%s\n", what, value, floorName,
                floor, ratio, aim, ratio <= aim ? "" : "  ABOVE AIM");
}

void memoryPerNode() {
    const std::string bytes = generateFile(Million);
    const std::string source = tempPath("dialogtree_bench_memory");
    writeFile(source, bytes);
    const long before = residentBytes();
    DialogTree tree;
    loadtree(tree, source);
    const long after = residentBytes();
    std::remove(source.c_str());
    std::size_t textBytes = 0;
    for (std::size_t i = 0; i < tree.count(); ++i) {
        textBytes += tree.text(i).size();
    }
    const double perNode = (static_cast<double>(after - before) - static_cast<double>(textBytes)) /
                           static_cast<double>(tree.count());
    std::printf(
        "memory: %zu nodes, %.1f MB resident for the tree, %.1f MB of text, %.1f bytes per node beyond "
        "the text (aim <= 48)%s\n",
        tree.count(), (after - before) / 1e6, textBytes / 1e6, perNode, perNode <= 48 ? "" : "  ABOVE AIM");
}

void answerScan() {
    const std::string bytes = generateFile(Million);
    const std::string source = tempPath("dialogtree_bench_scan");
    writeFile(source, bytes);
    DialogTree tree;
    loadtree(tree, source);
    std::remove(source.c_str());

    // As long as many questions, so the comparison itself runs, but never equal to one.
    const std::string sentence = "where are you from today you bot";
    RandomGenerator random(1);
    std::size_t sink = 0;
    const double query =
        bestCpuMs(Rounds * 4, [&] { sink += getanswerfromlist(tree, sentence, random).size(); });
    const double floor = bestCpuMs(Rounds * 4, [&] {
        const std::size_t n = tree.count();
        const std::size_t length = sentence.size();
        for (std::size_t i = 0; i < n; ++i) {
            sink += tree.level(i) == 1 && tree.textLength(i) == length;
        }
    });
    std::printf("answer scan over %zu nodes: %.3f ms per scan (%.2f ns per node)\n", tree.count(), query,
                query * 1e6 / static_cast<double>(tree.count()));
    printRatio("getanswerfromlist, no match", query, "bare level+length loop", floor, 2.0);
    if (query / floor > 3.0) {
        std::puts("FAIL: the answer scan is more than 3x the bare loop");
    }
    if (sink == 0) {
        std::puts("(no question of that length)");
    }
}

}  // namespace

int main() {
    // Memory first, while the heap is still fresh.
    memoryPerNode();

    const FileTimes one = measureFile(Million);
    const FileTimes two = measureFile(2 * Million);
    std::printf("\n1,000,000 nodes (saved file byte-identical: %s)\n", one.identical ? "yes" : "NO");
    printRatio("loadtree", one.load, "raw read", one.rawRead, 8.0);
    printRatio("save (copy, write, fsync, rename)", one.save, "raw write+fsync+rename", one.rawWrite, 4.0);
    std::printf("2,000,000 nodes (saved file byte-identical: %s)\n", two.identical ? "yes" : "NO");
    printRatio("loadtree", two.load, "raw read", two.rawRead, 8.0);
    printRatio("save (copy, write, fsync, rename)", two.save, "raw write+fsync+rename", two.rawWrite, 4.0);
    std::puts("\ngrowth from 1,000,000 to 2,000,000 nodes");
    printRatio("loadtree 2M", two.load, "loadtree 1M", one.load, 2.5);
    printRatio("save 2M", two.save, "save 1M", one.save, 2.5);
    printRatio("pre-order walk 2M", two.walk, "pre-order walk 1M", one.walk, 2.5);
    std::puts("");
    answerScan();
    return one.identical && two.identical ? 0 : 1;
}
