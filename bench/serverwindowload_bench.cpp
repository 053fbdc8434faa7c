// The server program with its real window (shown offscreen): start-up with a 1,000,000-node tree
// to a shown, listening and idle window, with the resident memory then; and 100 clients at 100
// lines/s each, with the round trips beside the echo floor and the window thread's CPU time per
// answered line. Every figure is printed beside a floor measured in the same run.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PMain.h"
#include "loopbackload.h"
#include "treedisplay.h"

namespace {

namespace fs = std::filesystem;
using namespace loopback;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Root, then `questions` questions, each answered by the next `answers` questions' texts (the tree
// the clients of the load expect), written as "Dialogs.dlg" a question at a time.
void writeDialogFile(const std::string& path, std::size_t questions, std::size_t answers) {
    std::ofstream out(path, std::ios::binary);
    out << "Root\r\n";
    for (std::size_t k = 0; k < questions; ++k) {
        out << '\t' << sentence(k) << "\r\n";
        for (std::size_t a = 1; a <= answers; ++a) {
            out << "\t\t" << sentence((k + a) % questions) << "\r\n";
        }
    }
}

// Reads the file's bytes through one small buffer: the floor of start-up.
double rawReadMs(const std::string& path) {
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
    }
    return total > 0 ? millisecondsSince(start) : 0;
}

std::unique_ptr<TForm1> openWindow(const std::string& path) {
    ServerWindowOptions options;
    options.dialogPath = path;
    options.reportError = [](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); };
    options.lookupAddress = [] { return std::string("127.0.0.1"); };
    auto form = std::make_unique<TForm1>(options);
    form->show();
    return form;
}

// Starts listening through the window's own field and button on a port that was free a moment ago.
std::uint16_t startListening(TForm1& form) {
    std::uint16_t port = 0;
    {
        TcpListener probe;
        probe.open(0, 1);
        port = probe.port();
    }
    form.findChild<QSpinBox*>("SpinEdit1")->setValue(port);
    form.findChild<QPushButton*>("Button1")->click();
    return port;
}

// Runs the window's event loop (blocking, as the program does) until work() is done on a thread
// of its own.
template <typename Work>
void runWhileLooping(Work work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void startUpWindow(const std::string& path, double rawRead, double residentAtStart) {
    const double residentBefore = residentMegabytes();
    const auto start = Clock::now();
    auto form = openWindow(path);
    startListening(*form);
    // Idle: every queued call and delayed layout has run and the window has been painted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    form->repaint();
    const double ready = millisecondsSince(start);
    const double resident = residentMegabytes();
    const std::size_t nodes = form->server().withTree([](const DialogTree& t) { return t.count(); });

    // The idle window should cost nothing: its thread's CPU over half a second.
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit);
    idle.exec();
    const double idleCpuMs = (cpuSeconds(RUSAGE_THREAD) - cpuBefore) * 1000;

    std::printf(
        "start-up with %zu nodes to a shown, listening, idle window: %8.1f ms  floor (raw file read) "
        "%6.1f ms  ratio %6.1f  (limit 1500 ms)\n",
        nodes, ready, rawRead, ready / rawRead);
    std::printf(
        "resident memory then: %6.1f MB (%.1f MB at the program's start, %.1f MB before the window; limit "
        "200 MB), %.1f bytes a node beyond that\n",
        resident, residentAtStart, residentBefore,
        (resident - residentBefore) * 1024 * 1024 / static_cast<double>(nodes));
    std::printf("window thread CPU while idle for 500 ms: %.1f ms\n", idleCpuMs);
    form->findChild<QPushButton*>("Button1")->click();
}

// Where the time and the memory go, stage by stage, beside the same floor. The memory is right
// only in a process that has not built a window before ("parts" as the argument).
void startUpParts(const std::string& path, double rawRead) {
    const double nodes = 1'000'000;  // the file's lines
    SilentServerEvents silent;
    ChatServer core(silent, 1);
    double rss = residentMegabytes();
    const auto stage = [&](const char* what, const auto& work) {
        const auto begin = Clock::now();
        work();
        const double ms = millisecondsSince(begin);
        const double now = residentMegabytes();
        std::printf(
            "  start-up part: %-28s %8.1f ms  ratio to raw read %6.1f   +%6.1f MB (%.1f bytes a node)\n",
            what, ms, ms / rawRead, now - rss, (now - rss) * 1024 * 1024 / nodes);
        rss = now;
    };
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setHeaderHidden(true);
    stage("core loadtree", [&] { core.loadtree(path); });
    TreeDisplay display(
        &view,
        [&](NodeId id) {
            return core.withTree(
                [&](const DialogTree& t) { return std::optional<std::string>(t.textOf(id)); });
        },
        [](NodeId, std::string) { return std::optional<std::string>(); });
    stage("model built from the tree", [&] {
        display.rebuild([&](const std::function<void(NodeId, std::uint32_t)>& visit) {
            core.withTree([&](const DialogTree& t) { t.forEachNode(visit); });
        });
    });
    stage("view expanded", [&] { display.expandFirst(); });
    stage("view shown", [&] {
        view.show();
        QCoreApplication::processEvents();
        view.repaint();
    });
}

void startUp(const fs::path& dir, bool window) {
    const double residentAtStart = residentMegabytes();
    const std::string path = (dir / "Dialogs.dlg").string();
    writeDialogFile(path, 333'333, 2);
    const double rawRead = rawReadMs(path);
    if (window) {
        startUpWindow(path, rawRead, residentAtStart);
    }
    startUpParts(path, rawRead);
}

struct WindowRun {
    RunResult result;
    double windowCpu = 0;
    double processCpu = 0;
};

WindowRun pacedWindowRun(const std::string& path, std::size_t questions) {
    auto form = openWindow(path);
    const std::uint16_t port = startListening(*form);
    QCoreApplication::processEvents();
    WindowRun run;
    const double windowBefore = cpuSeconds(RUSAGE_THREAD);
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    runWhileLooping([&] { run.result = loopback::run(port, 100, questions, 100, 300, 4s, false); });
    run.windowCpu = cpuSeconds(RUSAGE_THREAD) - windowBefore;
    run.processCpu = cpuSeconds(RUSAGE_SELF) - processBefore;
    form->findChild<QPushButton*>("Button1")->click();
    return run;
}

void pacedLoad(const fs::path& dir) {
    constexpr std::size_t Questions = 250;  // 1,001 nodes
    const std::string path = (dir / "small.dlg").string();
    writeDialogFile(path, Questions, 3);

    // The scheduler's treatment of 200 threads on few cores dominates paced latency, so the
    // window and the floor take turns three times and the median round is shown.
    std::vector<std::pair<WindowRun, RunResult>> rounds;
    for (int round = 0; round < 3; ++round) {
        WindowRun window = pacedWindowRun(path, Questions);
        RunResult floor = runFloor(Target{Questions}, 100, 100, 300, 4s);
        rounds.emplace_back(std::move(window), std::move(floor));
    }
    std::sort(rounds.begin(), rounds.end(), [](auto& a, auto& b) {
        return a.first.result.percentile(0.99) / a.second.percentile(0.99) <
               b.first.result.percentile(0.99) / b.second.percentile(0.99);
    });
    for (auto& [window, floor] : rounds) {
        const double lines = static_cast<double>(window.result.lines);
        std::printf(
            "%-44s p99 ratio %5.2f  p50 ratio %5.2f  window CPU %6.1f us a line (%4.1f%% of the "
            "process)\n",
            "  a round of 100 clients at 100 lines/s",
            window.result.percentile(0.99) / floor.percentile(0.99),
            window.result.percentile(0.50) / floor.percentile(0.50), window.windowCpu * 1e6 / lines,
            window.processCpu > 0 ? 100 * window.windowCpu / window.processCpu : 0.0);
    }
    printLatency("real window, 100 clients at 100 lines/s", rounds[1].first.result, rounds[1].second, 2, 3);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("bench-serverwindowload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    try {
        // Start-up first, so the resident memory is the window's and not what the load left behind.
        // "start-up" or "paced" as the argument runs that part alone; "parts" the stages of start-up.
        const std::string only = argc > 1 ? argv[1] : "";
        if (only != "paced") {
            startUp(dir, only != "parts");
        }
        if (only != "start-up" && only != "parts") {
            pacedLoad(dir);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
