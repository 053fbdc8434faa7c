// The control socket's listener on its own: its file, and callers that misbehave.

#include "controllistener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unixcaller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's, and a listener that echoes each request in brackets.
class ControlListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "controllistener_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::unique_ptr<ControlListener> makeListener(ControlListener::Limits limits = {}) {
        return std::make_unique<ControlListener>(
            [this](const std::string& request) {
                ++m_handled;
                return "[" + request + "]\n";
            },
            ControlListener::Replies{"refused\n", "too large\n"},
            [this](const std::string& text) {
                std::lock_guard lock(m_logLock);
                m_log.push_back(text);
            },
            limits);
    }
    std::string socketPath() const { return (m_dir / "run" / "sub" / "control").string(); }
    std::vector<std::string> log() {
        std::lock_guard lock(m_logLock);
        return m_log;
    }

    fs::path m_dir;
    std::atomic<int> m_handled{0};
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(ControlListenerTest, MakesAPrivateSocketInPrivateFoldersAndRemovesItAtTheEnd) {
    const mode_t saved = ::umask(0);
    auto listener = makeListener();
    EXPECT_EQ(listener->open(socketPath()), ControlListener::Opened::Fresh);
    ::umask(saved);
    EXPECT_EQ(modeOf(socketPath()), 0600U);
    EXPECT_EQ(modeOf((m_dir / "run").string()), 0700U);
    EXPECT_EQ(modeOf((m_dir / "run" / "sub").string()), 0700U);
    // Nothing is left under the name the socket was made under.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "run" / "sub"), fs::directory_iterator()), 1);

    UnixCaller caller(socketPath());
    ASSERT_TRUE(caller.connected());
    caller.send("status\n");
    EXPECT_EQ(caller.readToClose(), "[status]\n");

    listener->close();
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(ControlListenerTest, ReplacesAStaleSocketButLeavesALiveOneAlone) {
    fs::create_directories(fs::path(socketPath()).parent_path());
    {
        // A socket file whose server is gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto first = makeListener();
    EXPECT_EQ(first->open(socketPath()), ControlListener::Opened::ReplacedStale);

    auto second = makeListener();
    EXPECT_EQ(second->open(socketPath()), ControlListener::Opened::InUse);
    second.reset();
    // The second listener took nothing away from the first.
    UnixCaller caller(socketPath());
    caller.send("still here\n");
    EXPECT_EQ(caller.readToClose(), "[still here]\n");

    // Something that is not a socket is never removed.
    first.reset();
    std::ofstream(socketPath()) << "notes";
    EXPECT_THROW(makeListener()->open(socketPath()), std::runtime_error);
    EXPECT_TRUE(fs::is_regular_file(socketPath()));
}

// Garbage, a request past the limit, half a request and then silence, a caller that never
// reads, and many callers at once: each costs a slot for its time at most, and an honest caller
// behind them all is still answered.
TEST_F(ControlListenerTest, MisbehavingCallersCostNoMoreThanTheirTime) {
    ControlListener::Limits limits;
    limits.maxRequest = 1024;
    limits.callerTime = 300ms;
    limits.maxCallers = 4;
    auto listener = makeListener(limits);
    ASSERT_EQ(listener->open(socketPath()), ControlListener::Opened::Fresh);

    UnixCaller garbage(socketPath());
    garbage.send(std::string("\x00\xff\x1b[2J not json", 15) + "\n");
    EXPECT_EQ(garbage.readToClose(), std::string("[\x00\xff\x1b[2J not json]\n", 18));

    UnixCaller huge(socketPath());
    huge.send(std::string(4096, 'x'));
    EXPECT_EQ(huge.readToClose(), "too large\n");

    const auto start = std::chrono::steady_clock::now();
    UnixCaller half(socketPath());
    half.send("stat");
    EXPECT_EQ(half.readToClose(2s), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, limits.callerTime);

    std::vector<std::unique_ptr<UnixCaller>> crowd;
    for (int i = 0; i < 30; ++i) {
        crowd.push_back(std::make_unique<UnixCaller>(socketPath()));
        crowd.back()->send(i % 2 == 0 ? "half" : "x\n");
    }
    UnixCaller honest(socketPath());
    ASSERT_TRUE(honest.connected());
    honest.send("status\n");
    EXPECT_EQ(honest.readToClose(5s), "[status]\n");
    // The garbage, the crowd's complete requests and the honest one; nothing else.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m_handled < 17 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m_handled, 17);
    EXPECT_EQ(listener->refusedCallers(), 0U);
}

}  // namespace
