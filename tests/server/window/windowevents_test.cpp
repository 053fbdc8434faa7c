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

constexpr int WaitMs = 5000;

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

// Reports made before the window thread gets round to them arrive as one batch, in order.
TEST(WindowEventsTest, ABurstIsAppliedInOneBatch) {
    QObject context;
    std::vector<WindowEvents::Batch> batches;
    WindowEvents events(&context, [&](WindowEvents::Batch batch) { batches.push_back(std::move(batch)); });
    std::thread reporter([&] {
        for (int i = 0; i < 1000; ++i) {
            events.logLine("line " + std::to_string(i));
        }
        events.clientCount(3);
        events.nodeAdded(7, 0);
        events.clientCount(2);
    });
    reporter.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !batches.empty(); }, WaitMs));
    ASSERT_EQ(batches.size(), 1u);
    const WindowEvents::Batch& batch = batches[0];
    ASSERT_EQ(batch.logLines.size(), 1000u);
    EXPECT_EQ(batch.logLines.front(), "line 0");
    EXPECT_EQ(batch.logLines.back(), "line 999");
    EXPECT_EQ(batch.clientCount, 2);
    ASSERT_EQ(batch.nodes.size(), 1u);
    EXPECT_EQ(batch.nodes[0].id, 7u);

    // A synchronous flush takes the queue; the call still pending then finds nothing to apply.
    events.logLine("late");
    events.flush();
    QTest::qWait(5 * WindowEvents::FrameMs);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].logLines, std::vector<std::string>{"late"});
    events.logLine("after");
    EXPECT_TRUE(QTest::qWaitFor([&] { return batches.size() == 3u; }, WaitMs));
}

}  // namespace
