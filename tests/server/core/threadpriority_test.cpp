#include "threadpriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "chatserver.h"
#include "rawclient.h"

namespace {

int ownNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The kernel's argument of sched_getattr, which the C library does not declare.
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    // For the normal policy: the length of turn the thread asks for.
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

// The turn length the scheduler reports for the calling thread, if it reports one.
std::optional<std::uint64_t> ownTurnNs() {
    SchedulingAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 || attributes.runtime == 0) {
        return std::nullopt;
    }
    return attributes.runtime;
}

// Records the priority and the turn length of the thread that reports a client's arrival: a
// connection thread.
class PriorityEvents : public ServerEvents {
public:
    void logLine(const std::string&) override {}
    void nodeAdded(NodeId, std::optional<NodeId>) override {}
    void clientCount(int count) override {
        if (count > 0) {
            connectionTurn = ownTurnNs().value_or(0);
            connectionNice = ownNice();
        }
    }
    std::atomic<int> connectionNice{1000};
    std::atomic<std::uint64_t> connectionTurn{0};
};

// Everything runs on a thread of its own, so the test's own thread keeps its priority.
TEST(ThreadPriority, AServerStartedFromALoweredThreadServesClientsAtNormalPriority) {
    threadpriority::prepare();
    const int normal = ownNice();
    if (normal > 14) {
        GTEST_SKIP() << "the tests already run at the lowest priorities";
    }
    int lowered = 0;
    int inherited = 0;
    int started = 0;
    PriorityEvents events;
    std::thread([&] {
        ChatServer server(events, 1);
        threadpriority::lowerCallingThread();
        lowered = ownNice();
        // What a plain thread gets from a lowered one, and what start() gives instead.
        std::thread([&] { inherited = ownNice(); }).join();
        threadpriority::start([&] { started = ownNice(); }).join();

        server.start(0);
        RawClient client(server.port());
        client.sendLine("Ann");
        EXPECT_TRUE(waitUntil([&] { return events.connectionNice != 1000; }));
        server.stop();
    }).join();

    EXPECT_EQ(lowered, normal + 5);
    EXPECT_EQ(inherited, lowered);
    EXPECT_EQ(started, normal);
    EXPECT_EQ(events.connectionNice, normal);

    // Where the kernel takes a turn length for the normal policy, connection threads ask for short ones.
    std::optional<std::uint64_t> probe;
    std::thread([&] {
        threadpriority::preferShortTurns();
        probe = ownTurnNs();
    }).join();
    if (probe == threadpriority::ShortTurnNs) {
        EXPECT_EQ(events.connectionTurn, threadpriority::ShortTurnNs);
    }
}

}  // namespace
