// The service manager's side of the notifications, received on a datagram socket of the test's.

#include "servicenotifier.h"

#include "notifyreceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets a variable of the environment for the test's time.
class ScopedVariable {
public:
    // setenv's last argument 1 overwrites any value already there, and the destructor unsets the
    // name rather than restoring an earlier value; m_name keeps the caller's pointer, so the
    // string must outlive the object, as the literals used here do.
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { ::unsetenv(m_name); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
};

TEST(ServiceNotifier, PingsOnlyWhileTheCheckPasses) {
    NotifyReceiver receiver;
    const ScopedVariable socket("NOTIFY_SOCKET", receiver.path());
    const ScopedVariable watchdog("WATCHDOG_USEC", "100000");
    std::atomic<bool> healthy{true};
    // The check is handed how long it may wait and returns the status text while healthy, or
    // nullopt to report that the server is not responding.
    ServiceNotifier notifier([&](std::chrono::milliseconds wait) -> std::optional<std::string> {
        EXPECT_LE(wait, 50ms);
        return healthy ? std::optional<std::string>("Listening on port 23; 2 clients") : std::nullopt;
    });
    ASSERT_TRUE(notifier.active());
    notifier.ready("Listening on port 23; 0 clients");
    EXPECT_EQ(receiver.next(), "READY=1\nSTATUS=Listening on port 23; 0 clients");
    // After READY, each ping carries the status text the check returned.
    EXPECT_EQ(receiver.next(), "WATCHDOG=1\nSTATUS=Listening on port 23; 2 clients");

    healthy = false;
    // At most one ping that was on its way, then the status says why, then silence.
    std::optional<std::string> message = receiver.next();
    // A check that began before healthy turned false may still send one ping, so one such ping is
    // skipped.
    if (message && message->starts_with("WATCHDOG=1")) {
        message = receiver.next();
    }
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("STATUS=Not responding")) << *message;
    // While the check keeps failing, no datagram at all arrives within 300 ms.
    EXPECT_EQ(receiver.next(300ms), std::nullopt);

    healthy = true;
    EXPECT_EQ(receiver.next(), "WATCHDOG=1\nSTATUS=Listening on port 23; 2 clients");
    notifier.stopping();
    std::optional<std::string> last;
    // Reads until 300 ms pass with nothing, so pings sent before stopping() are passed over and
    // only the last message is compared.
    while (const std::optional<std::string> more = receiver.next(300ms)) {
        last = more;
    }
    EXPECT_EQ(last, "STOPPING=1");
}

TEST(ServiceNotifier, DoesNothingWithoutAServiceManager) {
    ::unsetenv("NOTIFY_SOCKET");
    // Without NOTIFY_SOCKET the notifier is inactive: ready and stopping send nothing and the
    // check is never called.
    int checks = 0;
    ServiceNotifier notifier([&](std::chrono::milliseconds) -> std::optional<std::string> {
        ++checks;
        return "";
    });
    EXPECT_FALSE(notifier.active());
    notifier.ready("Listening");
    notifier.stopping();
    EXPECT_EQ(checks, 0);
}

}  // namespace
