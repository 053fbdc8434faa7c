#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "windowevents.h"

namespace {

// However fast the reports come, the window takes them at most once a frame, each batch in the
// order reported and nothing lost.
TEST(WindowEventsPacing, ReportsArriveAtMostOnceAFrameAndNoneIsLost) {
    QObject context;
    std::vector<WindowEvents::Batch> batches;
    WindowEvents events(&context, [&](WindowEvents::Batch batch) { batches.push_back(std::move(batch)); });
    std::atomic<bool> done{false};
    int reported = 0;
    QElapsedTimer clock;
    clock.start();
    std::thread reporter([&] {
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 300) {
            events.logLine(std::to_string(reported++));
        }
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    reporter.join();
    std::size_t received = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received = 0;
            for (const auto& batch : batches) {
                received += batch.logLines.size();
            }
            return received == static_cast<std::size_t>(reported);
        },
        5000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(batches.size(), static_cast<std::size_t>(elapsed / WindowEvents::FrameMs + 2));
    int next = 0;
    for (const auto& batch : batches) {
        for (const std::string& line : batch.logLines) {
            ASSERT_EQ(line, std::to_string(next++));
        }
    }
}

}  // namespace
