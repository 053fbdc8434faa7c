// The client's two costs that grow with use: the CPU its 100 ms poll burns while connected and
// idle, and the time to append one line as the transcript grows. Each figure is printed beside a
// floor measured in the same run (an idle event loop without the poll; a bare document insert).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "PMain.h"
#include "processclock.h"

namespace {

using namespace processclock;
// Runs the event loop for the given time and returns the share of one core it used.
double coreShareWhileIdle(int milliseconds) {
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    QTimer::singleShot(milliseconds, qApp, &QCoreApplication::quit);
    QApplication::exec();
    return (cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
}

// A listening socket on 127.0.0.1 that takes the client and never writes to it.
struct SilentServer {
    int listener = -1;
    int client = -1;
    int port = 0;

    SilentServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
    }
    void accept() { client = ::accept(listener, nullptr, nullptr); }
    ~SilentServer() {
        if (client >= 0) {
            ::close(client);
        }
        ::close(listener);
    }
};

// Microseconds of this thread's CPU time per call of f over `count` calls; CPU time rather than
// wall time, so other work on a shared machine does not count.
template <typename F>
double microsecondsEach(int count, F&& f) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    const double start = now();
    for (int i = 0; i < count; ++i) {
        f(i);
    }
    return (now() - start) / count;
}

void idleCpu(int idleMs) {
    double floor = 0;
    {
        TForm1 form;
        form.show();
        floor = coreShareWhileIdle(idleMs / 4);
    }
    SilentServer server;
    TForm1 form;
    form.setErrorReporter([](const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); });
    form.show();
    form.SpinEdit1->setValue(server.port);
    form.Button1->click();
    // The connect runs on a helper thread; its outcome arrives as a queued call.
    for (int wait = 0; wait < 250 && form.isConnecting(); ++wait) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    server.accept();
    if (!form.Timer1->isActive()) {
        std::fprintf(stderr, "the client did not connect\n");
        std::exit(1);
    }
    const double polling = coreShareWhileIdle(idleMs);
    std::printf(
        "idle CPU, connected, %d s: %.3f%% of a core; floor (window, no connection): %.3f%%; "
        "extra %.3f points\n",
        idleMs / 1000, polling * 100, floor * 100, (polling - floor) * 100);
}

// Appends `lines` lines and times a batch at the start, after a tenth and at the end, for the
// window and for a bare document that has no widget, format or line-end check.
void appendCost(int lines) {
    constexpr int Batch = 200;
    const QString text =
        QStringLiteral("12:34:56: Parleyvane: a line of chat of an ordinary length, not more");
    const QColor colours[] = {QColor(0, 128, 0), QColor(0, 0, 255)};

    TForm1 form;
    form.show();
    QApplication::processEvents();
    // Each append is followed by the event processing that a poll tick gets, so layout and
    // painting are counted as the running program pays them.
    const auto append = [&](int i) {
        form.AddColoredLine(form.Memo1, text, colours[i % 2]);
        QApplication::processEvents();
    };
    QTextDocument bare;
    QTextCursor cursor(&bare);
    const auto appendBare = [&](int) {
        cursor.insertText(text);
        cursor.insertBlock();
    };

    double window[3] = {};
    double floor[3] = {};
    const int marks[3] = {0, lines / 10, lines - Batch};
    int done = 0;
    for (int m = 0; m < 3; ++m) {
        microsecondsEach(marks[m] - done, append);
        microsecondsEach(marks[m] - done, appendBare);
        window[m] = microsecondsEach(Batch, append);
        floor[m] = microsecondsEach(Batch, appendBare);
        done = marks[m] + Batch;
    }
    std::printf("append one line (CPU us each, %d-line batches), at lines 0 / %d / %d:\n", Batch, marks[1],
                marks[2]);
    std::printf("  window  %8.1f %8.1f %8.1f   last/first %.2f\n", window[0], window[1], window[2],
                window[2] / window[0]);
    std::printf("  floor   %8.1f %8.1f %8.1f   last/first %.2f   (bare document insert)\n", floor[0],
                floor[1], floor[2], floor[2] / floor[0]);
    std::printf("  window/floor at the end %.0f; transcript lines %d\n", window[2] / floor[2],
                form.Memo1->document()->blockCount() - 1);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int idleMs = argc > 1 ? std::atoi(argv[1]) * 1000 : 10000;
    appendCost(10000);
    idleCpu(idleMs);
    return 0;
}
