// parleyvane-server under a pretend service manager: the notifications it sends to the socket
// that NOTIFY_SOCKET names, and the watchdog's silence while a test seam holds its lock.

#include <signal.h>

#include "hostingfixture.h"
#include "notifyreceiver.h"

namespace {

using namespace std::chrono_literals;

TEST_F(HostingTest, TellsTheServiceManagerWhenReadyAndPingsOnlyWhileItsLockIsFree) {
    NotifyReceiver manager;
    // Pings every 200 ms; after the third, the seam holds the server lock for 1.5 s.
    SpawnedProcess* server = startServer(
        "server", dialogs(),
        {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000", "PARLEYVANE_TEST_HOLD_LOCK_MS=1500"});
    ASSERT_NE(server, nullptr);

    const std::optional<std::string> ready = manager.next();
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(*ready, "READY=1\nSTATUS=Listening on port " + std::to_string(portOf(*server)) + "; 0 clients");

    int pings = 0;
    std::optional<std::string> message;
    while ((message = manager.next()) && message->starts_with("WATCHDOG=1\n")) {
        ++pings;
    }
    EXPECT_EQ(pings, 3);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("STATUS=Not responding: the server lock was not free within 200 ms"))
        << *message;
    const auto stuck = std::chrono::steady_clock::now();
    message = manager.next();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("WATCHDOG=1\n")) << *message;
    // No ping while the lock was held: the first one came once the seam let go.
    EXPECT_GE(std::chrono::steady_clock::now() - stuck, 1000ms);

    ::kill(server->pid(), SIGTERM);
    while ((message = manager.next()) && *message != "STOPPING=1") {
    }
    EXPECT_EQ(message, "STOPPING=1");
    EXPECT_EQ(server->exitCode(), 0);
}

}  // namespace
