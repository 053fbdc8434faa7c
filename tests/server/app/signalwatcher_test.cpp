/*
 * Checks that SignalWatcher delivers raised signals as its signalled signal inside the Qt event
 * loop, in the order they were raised. It also checks that destroying the watcher puts SIGTERM
 * back to its default disposition.
 */
#include "signalwatcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

namespace {

// Runs the event loop until the watcher has reported count signals or a few seconds passed.
std::vector<int> reported(SignalWatcher& watcher, const std::vector<int>& raised) {
    std::vector<int> seen;
    QObject::connect(&watcher, &SignalWatcher::signalled, [&](int number) { seen.push_back(number); });
    for (const int number : raised) {
        ::raise(number);
    }
    QElapsedTimer timer;
    timer.start();
    // Stops as soon as there are as many reports as raises, or after 5000 ms, so a lost signal
    // fails the comparison instead of hanging the test.
    while (seen.size() < raised.size() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return seen;
}

TEST(SignalWatcher, ReportsEachSignalInTheEventLoop) {
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalWatcher watcher;
        EXPECT_EQ(reported(watcher, {c.number}), std::vector<int>{c.number});
    }
}

TEST(SignalWatcher, SignalsInARowAreAllReportedInOrder) {
    SignalWatcher watcher;
    EXPECT_EQ(reported(watcher, {SIGHUP, SIGTERM, SIGINT}), (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
}

TEST(SignalWatcher, GoneWatcherPutsTheDefaultsBack) {
    { SignalWatcher watcher; }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    // Only SIGTERM is inspected after the watcher is gone.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
