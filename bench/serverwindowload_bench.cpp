// The server program with its real window (shown offscreen). Start-up with a 1,000,000-node tree:
// the file to a ready core against a raw read of the file, and to a shown, listening and idle
// window, with the resident memory then. Then one window under load: ten rounds of 100 clients at
// 100 lines/s, each beside a round of the echo floor in the same process, with the window
// thread's CPU time per answered line and whether later rounds run slower; page switches while
// 100 clients chat flat out; and the memory a million log lines add. Every figure is printed
// beside a floor measured in the same run, and the bounds it is held to in the form scripts/bench
// gathers.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PMain.h"
#include "boundreport.h"
#include "dialogtreeview.h"
#include "logview.h"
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

// Reads the file's bytes through one small buffer.
double chunkedReadMs(const std::string& path) {
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
    }
    return total > 0 ? millisecondsSince(start) : 0;
}

// Reads the whole file into a fresh buffer of its size, on a trimmed heap: the least any loader
// does, the floor of start-up.
double rawReadMs(const std::string& path) {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    in.read(buffer.get(), static_cast<std::streamsize>(size));
    return in.gcount() > 0 ? millisecondsSince(start) : 0;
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
    // The load runs at the priority the process began with, as remote clients would.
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
        "start-up with %zu nodes: resident %.1f MB (%.1f MB at the program's start, %.1f MB before "
        "the window), %.1f bytes a node beyond that\n",
        nodes, resident, residentAtStart, residentBefore,
        (resident - residentBefore) * 1024 * 1024 / static_cast<double>(nodes));
    boundreport::absolute("1,000,000-node window shown, listening and idle", ready, "ms", "raw file read",
                          rawRead, 700);
    boundreport::absolute("resident memory of that whole process", resident, "MB", "at the program's start",
                          residentAtStart, 150);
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
    double rawRead = 1e300;
    double chunkedRead = 1e300;
    for (int i = 0; i < 3; ++i) {
        rawRead = std::min(rawRead, rawReadMs(path));
        chunkedRead = std::min(chunkedRead, chunkedReadMs(path));
    }
    if (!window) {
        startUpParts(path, rawRead);
        return;
    }
    startUpWindow(path, rawRead, residentAtStart);
    // The file to a core that holds the tree with its index, ready to serve, each time on a
    // trimmed heap as at the program's start: the best of three, as the raw read.
    double load = 1e300;
    for (int i = 0; i < 3; ++i) {
        SilentServerEvents silent;
        ChatServer core(silent, 1);
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        const auto begin = Clock::now();
        core.store().open(path);
        core.store().load();
        load = std::min(load, millisecondsSince(begin));
    }
    std::printf(
        "the file read in 1 MB pieces into one small buffer: %.2f ms (the core's load is %.1f times that)\n",
        chunkedRead, load / chunkedRead);
    boundreport::ratio("1,000,000 nodes from the file to a ready core", load, "ms", "raw read of the file",
                       rawRead, 8);
}

// One round's latencies and how many lines were answered.
struct Round {
    double p50 = 0;
    double p99 = 0;
    std::size_t lines = 0;
};

Round roundOf(RunResult result) {
    return Round{result.percentile(0.50), result.percentile(0.99), result.lines};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// 100 clients at 100 lines/s for three seconds against the port, while the window's event loop
// runs (the window idles during a floor round).
Round pacedRound(std::uint16_t port, std::size_t questions, bool echo) {
    RunResult result;
    runWhileLooping([&] { result = loopback::run(port, 100, questions, 100, 300, 3s, echo); });
    return roundOf(std::move(result));
}

// The echo floor's round: a server of the same shape in this process, while the window idles.
Round floorRound(std::size_t questions) {
    EchoFloor floor(questions);
    return pacedRound(floor.port(), questions, true);
}

constexpr std::size_t PacedQuestions = 250;  // 1,001 nodes
constexpr int Rounds = 10;

void printRounds(const std::vector<std::pair<Round, Round>>& rounds) {
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        const auto& [window, floor] = rounds[k];
        std::printf(
            "  round %2zu: p50 %7.1f us (floor %7.1f, ratio %5.2f)  p99 %8.1f us (floor %8.1f, ratio %5.2f)  "
            "lines %zu\n",
            k + 1, window.p50, floor.p50, window.p50 / floor.p50, window.p99, floor.p99,
            window.p99 / floor.p99, window.lines);
    }
}

// The p99 of the last three rounds against the first three's, each the middle of its three.
std::pair<double, double> firstAndLastThree(const std::vector<std::pair<Round, Round>>& rounds, bool window) {
    const auto p99 = [&](std::size_t k) { return window ? rounds[k].first.p99 : rounds[k].second.p99; };
    const std::size_t n = rounds.size();
    return {median({p99(0), p99(1), p99(2)}), median({p99(n - 3), p99(n - 2), p99(n - 1)})};
}

// Runs the window's event loop for a while, sleeping while there is nothing to do.
void idleFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets a round end before the next one starts: every client has left and the window has shown
// what the round left it (the log and the tree catch up within a tenth of a second), so neither
// round pays for the end of the other.
void settle(TForm1& form) {
    const auto giveUp = Clock::now() + 5s;
    while (form.server().clientCount() > 0 && Clock::now() < giveUp) {
        idleFor(10ms);
    }
    idleFor(200ms);
}

// Ten rounds of 100 clients that connect, chat at 100 lines/s and leave, each followed by a round
// of the echo floor in the same process. The window's CPU counts what it does for a round until
// the round has settled.
void pacedRounds(TForm1& form, std::uint16_t port) {
    using namespace boundreport;
    std::vector<std::pair<Round, Round>> rounds;
    double windowCpu = 0;
    std::size_t answered = 0;
    for (int k = 0; k < Rounds; ++k) {
        const double before = cpuSeconds(RUSAGE_THREAD);
        const Round window = pacedRound(port, PacedQuestions, false);
        settle(form);
        windowCpu += cpuSeconds(RUSAGE_THREAD) - before;
        answered += window.lines;
        const Round floor = floorRound(PacedQuestions);
        settle(form);
        rounds.emplace_back(window, floor);
    }
    std::printf("one window, %d rounds of 100 clients at 100 lines/s, each beside an echo floor round:\n",
                Rounds);
    printRounds(rounds);
    std::vector<double> p50Ratios;
    std::vector<double> p99Ratios;
    for (const auto& [window, floor] : rounds) {
        p50Ratios.push_back(window.p50 / floor.p50);
        p99Ratios.push_back(window.p99 / floor.p99);
    }
    // The median round by each ratio.
    const auto medianRound = [&](const std::vector<double>& ratios) {
        const double middle = median(ratios);
        return static_cast<std::size_t>(std::find(ratios.begin(), ratios.end(), middle) - ratios.begin());
    };
    const auto& [p50Window, p50Floor] = rounds[medianRound(p50Ratios)];
    const auto& [p99Window, p99Floor] = rounds[medianRound(p99Ratios)];
    ratio("paced 100 x 100 lines/s, median round's p50", p50Window.p50, "us", "echo floor", p50Floor.p50,
          1.5);
    ratio("paced 100 x 100 lines/s, median round's p99", p99Window.p99, "us", "echo floor", p99Floor.p99,
          2.0);
    const auto [first, last] = firstAndLastThree(rounds, true);
    const auto [floorFirst, floorLast] = firstAndLastThree(rounds, false);
    std::printf("  the echo floor's own last three rounds' p99 against its first three's: %.2f\n",
                floorLast / floorFirst);
    ratio("paced rounds in one process, last three rounds' p99", last, "us", "first three's", first, 1.3);
    absolute("window thread CPU per answered line (paced rounds)",
             windowCpu * 1e6 / static_cast<double>(answered), "us", "(the floor has no window)", std::nan(""),
             8);
}

void pageSwitches(TForm1& form, std::uint16_t port) {
    using namespace boundreport;
    // Page switches while 100 clients chat flat out: from the moment the switch is asked for (a
    // queued call, as a click's event waits behind what the window thread has to do) until the
    // whole window is painted with the other page.
    auto* pages = form.findChild<QTabWidget*>("PageControl1");
    std::vector<double> switches;
    const auto switchPage = [&] {
        const auto asked = Clock::now();
        QMetaObject::invokeMethod(
            &form,
            [&, asked] {
                pages->setCurrentIndex(1 - pages->currentIndex());
                form.repaint();
                switches.push_back(millisecondsSince(asked));
            },
            Qt::QueuedConnection);
    };
    for (int i = 0; i < 10; ++i) {
        switchPage();
        QCoreApplication::processEvents();
    }
    const double idleSwitch = median(switches);
    switches.clear();
    std::atomic<bool> chatting{true};
    std::size_t flatOutLines = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    runWhileLooping([&] {
        std::thread switcher([&] {
            std::this_thread::sleep_for(500ms);
            while (chatting) {
                switchPage();
                std::this_thread::sleep_for(200ms);
            }
        });
        try {
            flatOutLines = loopback::run(port, 100, PacedQuestions, 0, SIZE_MAX, 6s, false).lines;
        } catch (...) {
            chatting = false;
            switcher.join();
            throw;
        }
        chatting = false;
        switcher.join();
    });
    QCoreApplication::processEvents();
    std::printf("  %zu page switches during %zu lines answered flat out; window thread CPU %.1f us a line\n",
                switches.size(), flatOutLines,
                (cpuSeconds(RUSAGE_THREAD) - cpuBefore) * 1e6 / static_cast<double>(flatOutLines));
    const double worst = switches.empty() ? 0 : *std::max_element(switches.begin(), switches.end());
    absolute("page switch during 100 clients flat out, p50", median(switches), "ms", "idle window",
             idleSwitch, 200);
    absolute("page switch during 100 clients flat out, max", worst, "ms", "idle window", idleSwitch, 1000);
}

void millionLogLines(TForm1& form) {
    using namespace boundreport;
    // A million log lines, fed as fast as the window takes them: what they add to the process.
    auto* log = form.findChild<LogView*>("Memo2");
    QCoreApplication::processEvents();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const double residentBefore = residentMegabytes();
    const std::size_t textBefore = log->lines().textBytes();
    const std::size_t target = log->lineCount() + 1'000'000;
    for (int chunk = 0; chunk < 100; ++chunk) {
        for (int i = 0; i < 10'000; ++i) {
            form.server().addLogLine(": Visitor " + std::to_string(chunk * 10'000 + i) + " connected!");
        }
        while (log->lineCount() < target - static_cast<std::size_t>(99 - chunk) * 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    form.repaint();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const double added = residentMegabytes() - residentBefore;
    const double text = static_cast<double>(log->lines().textBytes() - textBefore) / (1024.0 * 1024.0);
    absolute("memory added by 1,000,000 log lines", added, "MB", "their text", text, 1.5 * text + 16);
}

// One window serves ten rounds of 100 clients that connect, chat at 100 lines/s and leave; each
// is followed by a round of the echo floor in the same process. Then, on the same window: page
// switches while 100 clients chat flat out, and a million log lines.
void windowUnderLoad(const fs::path& dir, bool rounds, bool switches, bool logLines) {
    const std::string path = (dir / "small.dlg").string();
    writeDialogFile(path, PacedQuestions, 3);
    auto form = openWindow(path);
    const std::uint16_t port = startListening(*form);
    QCoreApplication::processEvents();
    if (rounds) {
        pacedRounds(*form, port);
    }
    if (switches) {
        pageSwitches(*form, port);
    }
    form->findChild<QPushButton*>("Button1")->click();
    if (logLines) {
        millionLogLines(*form);
    }
}

// The way the benchmark once ran its rounds, kept to show where its slowdown came from: a fresh
// window for each round in one process, on a file written anew each round or, as it was first,
// on the file the previous window saved with what it had learned.
void freshWindowRounds(const fs::path& dir, bool rewriteFile) {
    const std::string path = (dir / "small.dlg").string();
    writeDialogFile(path, PacedQuestions, 3);
    std::vector<std::pair<Round, Round>> rounds;
    for (int k = 0; k < 6; ++k) {
        if (rewriteFile) {
            writeDialogFile(path, PacedQuestions, 3);
        }
        std::size_t nodes = 0;
        Round window;
        {
            auto form = openWindow(path);
            const std::uint16_t port = startListening(*form);
            QCoreApplication::processEvents();
            nodes = form->server().withTree([](const DialogTree& t) { return t.count(); });
            window = pacedRound(port, PacedQuestions, false);
            form->findChild<QPushButton*>("Button1")->click();
            form->close();  // saves what it learned
        }
        rounds.emplace_back(window, floorRound(PacedQuestions));
        std::printf("  a fresh window on %zu nodes\n", nodes);
    }
    std::printf("a fresh window for each round, %s:\n",
                rewriteFile ? "the file written anew each round" : "each on the file the last one saved");
    printRounds(rounds);
    const auto [first, last] = firstAndLastThree(rounds, true);
    const auto [floorFirst, floorLast] = firstAndLastThree(rounds, false);
    std::printf("  last three rounds' p99 against the first three's: %.2f (the floor's: %.2f)\n",
                last / first, floorLast / floorFirst);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // One part alone: "start-up", "parts" (the stages of start-up), "load" (the window under
    // load) or one part of it ("rounds", "switches", "log"), or "fresh-rounds" /
    // "fresh-rounds-saved" (the rounds as the benchmark once ran them).
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path dir = fs::temp_directory_path() / ("bench-serverwindowload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    try {
        // Start-up first, so the resident memory is the window's and not what the load left behind.
        if (only.empty() || only == "start-up" || only == "parts") {
            startUp(dir, only != "parts");
#if defined(__GLIBC__)
            // The million-node trees start-up made and dropped leave a large, scattered heap.
            // Without a trim here, the echo floor's paced rounds that follow stalled for
            // milliseconds, which made their p99 useless as a floor.
            ::malloc_trim(0);
#endif
        }
        if (only.empty() || only == "load") {
            windowUnderLoad(dir, true, true, true);
        }
        if (only == "rounds" || only == "switches" || only == "log") {
            windowUnderLoad(dir, only == "rounds", only == "switches", only == "log");
        }
        if (only == "fresh-rounds" || only == "fresh-rounds-saved") {
            freshWindowRounds(dir, only == "fresh-rounds");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
