// The server program with its real window (shown offscreen): start-up with a 1,000,000-node tree
// to a shown, listening and idle window, with the resident memory then; and 100 clients at 100
// lines/s each, with the round trips beside the echo floor and the window thread's CPU time per
// answered line. Every figure is printed beside a floor measured in the same run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PMain.h"
#include "dialogtreeview.h"
#include "loopbackload.h"
#include "processclock.h"
#include "threadpriority.h"
#include "treedisplay.h"

namespace {

namespace fs = std::filesystem;
using namespace loopback;
using namespace processclock;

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
    // The load runs at the priority the process began with, as remote clients would, whatever
    // the window has done to the priority of its own thread.
    std::thread worker = threadpriority::start([&] {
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
    DialogTreeView view;
    stage("core loadtree", [&] {
        core.store().open(path);
        core.store().load();
    });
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

// One paced round's figures.
struct RoundFigures {
    double p50 = 0;
    double p99 = 0;
    double windowCpuPerLineUs = 0;
    double windowShare = 0;  // of the process's CPU, in percent
    std::size_t lines = 0;
};

// The real program with 100 clients at 100 lines/s against it; printed for the parent process.
void pacedWindowRound(const std::string& path, std::size_t questions) {
    auto form = openWindow(path);
    const std::uint16_t port = startListening(*form);
    QCoreApplication::processEvents();
    RunResult result;
    const double windowBefore = cpuSeconds(RUSAGE_THREAD);
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    runWhileLooping([&] { result = loopback::run(port, 100, questions, 100, 300, 4s, false); });
    const double windowCpu = cpuSeconds(RUSAGE_THREAD) - windowBefore;
    const double processCpu = cpuSeconds(RUSAGE_SELF) - processBefore;
    form->findChild<QPushButton*>("Button1")->click();
    std::printf("%f %f %f %f %zu\n", result.percentile(0.50), result.percentile(0.99),
                windowCpu * 1e6 / static_cast<double>(result.lines),
                processCpu > 0 ? 100 * windowCpu / processCpu : 0.0, result.lines);
}

// The echo floor under the same load; printed for the parent process.
void pacedFloorRound(std::size_t questions) {
    RunResult result = runFloor(Target{questions}, 100, 100, 300, 4s);
    std::printf("%f %f 0 0 %zu\n", result.percentile(0.50), result.percentile(0.99), result.lines);
}

// Runs this program again with the arguments and reads the figures it prints.
RoundFigures runRound(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("no pipe for a round");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    RoundFigures figures;
    std::istringstream in(output);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(in >> figures.p50 >> figures.p99 >> figures.windowCpuPerLineUs >> figures.windowShare >>
          figures.lines)) {
        throw std::runtime_error("a paced round failed");
    }
    return figures;
}

void pacedLoad(const fs::path& dir) {
    constexpr std::size_t Questions = 250;  // 1,001 nodes
    const std::string path = (dir / "small.dlg").string();

    // The scheduler's treatment of 200 threads on few cores dominates paced latency, so the
    // window and the floor take turns five times and the median round is shown. Each round is a
    // process of its own, started afresh like the program: run one after another in one process,
    // every window round after the first measured slower at p99 (two to five times), for a
    // reason not found.
    std::vector<std::pair<RoundFigures, RoundFigures>> rounds;
    for (int round = 0; round < 5; ++round) {
        // Written anew each round: the window saves what it learned when it closes.
        writeDialogFile(path, Questions, 3);
        const RoundFigures window = runRound({"paced-window", path});
        const RoundFigures floor = runRound({"paced-floor"});
        rounds.emplace_back(window, floor);
    }
    std::sort(rounds.begin(), rounds.end(), [](const auto& a, const auto& b) {
        return a.first.p99 / a.second.p99 < b.first.p99 / b.second.p99;
    });
    for (const auto& [window, floor] : rounds) {
        std::printf(
            "%-44s p99 ratio %5.2f  p50 ratio %5.2f  window CPU %6.1f us a line (%4.1f%% of the "
            "process)\n",
            "  a round of 100 clients at 100 lines/s", window.p99 / floor.p99, window.p50 / floor.p50,
            window.windowCpuPerLineUs, window.windowShare);
    }
    const auto& [window, floor] = rounds[2];
    std::printf("%-44s p50 %8.1f us  floor %8.1f us  ratio %5.2f (limit 2.0)\n",
                "real window, 100 clients at 100 lines/s", window.p50, floor.p50, window.p50 / floor.p50);
    std::printf("%-44s p99 %8.1f us  floor %8.1f us  ratio %5.2f (limit 3.0)   lines %zu / %zu\n", "",
                window.p99, floor.p99, window.p99 / floor.p99, window.lines, floor.lines);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // "start-up" or "paced" as the argument runs that part alone; "parts" the stages of start-up.
    const std::string only = argc > 1 ? argv[1] : "";
    int status = 0;
    try {
        // The rounds of "paced", each run by a process of its own.
        if (only == "paced-window" && argc > 2) {
            pacedWindowRound(argv[2], 250);
            return 0;
        }
        if (only == "paced-floor") {
            pacedFloorRound(250);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "round failed: %s\n", error.what());
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-serverwindowload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    try {
        // Start-up first, so the resident memory is the window's and not what the load left behind.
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
