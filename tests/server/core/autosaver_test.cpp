#include "autosaver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chatserver.h"
#include "dialogfile.h"
#include "rawclient.h"
#include "threadpriority.h"
#include "treestore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto Interval = 50ms;

// Keeps the log lines the core reports.
class LogRecorder : public ServerEvents {
public:
    void clientCount(int) override {}
    void nodeAdded(NodeId, std::optional<NodeId>) override {}
    void logLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    // The number of log lines that contain the text.
    int count(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

fs::path freshDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/autosaver_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number of nodes in the file, or 0 when there is none yet.
std::size_t nodesInFile(const fs::path& file) {
    const std::string bytes = readBytes(file);
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// The nice value of the thread of this process with this name, if there is one.
std::optional<int> niceOfThread(const std::string& name) {
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = readBytes(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm != name) {
            continue;
        }
        // The fields after the name in parentheses: the state is field 3, the nice value field 19.
        const std::string stat = readBytes(task.path() / "stat");
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) {
            continue;  // the thread ended meanwhile
        }
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
        }
        return std::stoi(field);
    }
    return std::nullopt;
}

int ownNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

class AutosaverTest : public testing::Test {
protected:
    void SetUp() override {
        dir = freshDirectory();
        path = (dir / "Dialogs.dlg").string();
    }
    void TearDown() override {
        // A save still running would put files back while they are removed.
        store().stopAutosave();
        fs::remove_all(dir);
    }

    TreeStore& store() { return server.store(); }
    // Opens the store on the file and reads it.
    void load(const std::string& file) {
        store().open(file);
        store().load();
    }
    void learn(const std::string& question) {
        server.withTree([&](DialogTree& tree) { tree.appendChild(0, question); });
    }
    bool fileHolds(const std::string& question) const {
        return readBytes(path).find("\t" + question + "\r\n") != std::string::npos;
    }

    fs::path dir;
    std::string path;
    LogRecorder events;
    ChatServer server{events, 7};
};

TEST_F(AutosaverTest, SavesChangesAtTheIntervalAndOnlyChanges) {
    load(path);  // no file yet: the single node "Root", which the first tick writes
    store().startAutosave(Interval);
    ASSERT_TRUE(waitUntil([&] { return !store().hasUnsavedChanges(); }));
    EXPECT_EQ(readBytes(path), "Root\r\n");

    fs::remove(path);
    std::this_thread::sleep_for(4 * Interval);
    EXPECT_FALSE(fs::exists(path)) << "an unchanged tree was written again";

    learn("Hello");
    // The save counts once the file is in place.
    ASSERT_TRUE(waitUntil([&] { return !store().hasUnsavedChanges(); }));
    EXPECT_TRUE(fileHolds("Hello"));

    learn("Bye");
    ASSERT_TRUE(waitUntil([&] { return fileHolds("Bye"); }));
    EXPECT_EQ(readBytes(path), "Root\r\n\tHello\r\n\tBye\r\n");
}

TEST_F(AutosaverTest, ZeroIntervalNeverSaves) {
    load(path);
    store().startAutosave(0ms);
    learn("Hello");
    std::this_thread::sleep_for(4 * Interval);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(store().hasUnsavedChanges());
}

// The ticks must not wait for a quiet moment: a server that learns without pause still gets
// every change to disk.
TEST_F(AutosaverTest, KeepsUpWhileLearningNeverPauses) {
    load(path);
    store().startAutosave(Interval);
    std::atomic<bool> learning{true};
    std::atomic<std::size_t> learned{0};
    std::thread learner([&] {
        for (std::size_t next = 0; learning; ++next) {
            learn("q" + std::to_string(next));
            learned = next + 1;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 3; ++round) {
        const std::size_t seen = learned + 1;  // the root as well
        EXPECT_TRUE(waitUntil([&] { return nodesInFile(path) >= seen; })) << "round " << round;
    }
    learning = false;
    learner.join();
}

// A folder that is missing at the start: neither the lock file nor the tree can be made until it
// is there, and every tick tries for both again.
TEST_F(AutosaverTest, FailureIsLoggedOnceAndRecoveryOnce) {
    const fs::path missing = dir / "not yet";
    const std::string target = (missing / "Dialogs.dlg").string();
    EXPECT_THROW(store().open(target), DialogFileError);
    store().load();
    store().startAutosave(Interval);
    learn("Hello");
    ASSERT_TRUE(waitUntil([&] { return events.count(": Autosave failed: ") == 1; }));
    EXPECT_EQ(events.count(": Autosave failed: Cannot create file \"" + target +
                           ".lock\". No such file or directory"),
              1);
    std::this_thread::sleep_for(4 * Interval);  // several more failing ticks
    learn("Bye");
    std::this_thread::sleep_for(2 * Interval);
    EXPECT_EQ(events.count(": Autosave failed: "), 1);

    fs::create_directory(missing);
    ASSERT_TRUE(waitUntil([&] { return events.count(": Autosave works again") == 1; }));
    EXPECT_EQ(readBytes(target), "Root\r\n\tHello\r\n\tBye\r\n");
    EXPECT_EQ(events.count(": Autosave failed: "), 1);
}

// A failed save (as at a refused close) keeps the changes pending, so the next save writes them.
TEST_F(AutosaverTest, FailedSaveLeavesTheChangesToSave) {
    load(path);
    learn("Hello");
    fs::create_directory(path);  // the rename over it fails
    EXPECT_THROW(store().saveChanges(), DialogFileError);
    EXPECT_TRUE(store().hasUnsavedChanges());
    fs::remove(path);
    ASSERT_TRUE(store().saveChanges());
    EXPECT_EQ(readBytes(path), "Root\r\n\tHello\r\n");
    EXPECT_FALSE(store().saveChanges());
}

// The close, the autosave and a signal may save at once; they must take turns, or one rename
// pulls the temporary file from under another.
TEST_F(AutosaverTest, SavesFromSeveralThreadsTakeTurns) {
    load(path);
    store().startAutosave(1ms);
    std::vector<std::thread> savers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                learn("t" + std::to_string(t) + "-" + std::to_string(i));
                try {
                    store().saveChanges();
                } catch (const DialogFileError&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(events.count(": Autosave failed: "), 0);
    EXPECT_EQ(nodesInFile(path), 41u);
}

// The chat must never wait for the autosave: the thread that copies the tree under the server lock
// runs at the normal priority, even when the autosave was started from a lowered thread (as the
// window's is), and only the writing runs below it.
TEST_F(AutosaverTest, CopiesAtTheNormalPriorityAndWritesBelowIt) {
    const int normal = ownNice();
    if (normal > 9) {
        GTEST_SKIP() << "the tests already run at low priorities";
    }
    load(path);
    std::thread([&] {
        threadpriority::lowerCallingThread();
        store().startAutosave(Interval);
    }).join();
    // Each thread names itself as it starts, and the writer then lowers itself.
    ASSERT_TRUE(waitUntil([&] {
        return niceOfThread("autosave").has_value() && niceOfThread("autosave write") == normal + 10;
    })) << "writer at "
        << niceOfThread("autosave write").value_or(-100);
    EXPECT_EQ(niceOfThread("autosave"), normal);

    learn("Hello");
    EXPECT_TRUE(waitUntil([&] { return fileHolds("Hello"); }));
    EXPECT_EQ(niceOfThread("autosave"), normal);
    store().stopAutosave();
    // A joined thread's entry in /proc may outlive the join by a moment.
    EXPECT_TRUE(waitUntil([] { return !niceOfThread("autosave") && !niceOfThread("autosave write"); }));
}

TEST(ChatServerShutdown, CutsAnAnswerWaitShort) {
    SilentServerEvents events;
    ChatServer server(events, 3);
    server.withTree([](DialogTree& tree) { tree.appendChild(std::nullopt, "Root"); });
    server.setAnswerWait(1000);
    server.start(0);
    RawClient client(server.port());
    client.sendLine("Ann");
    ASSERT_TRUE(client.readLine());  // welcome
    ASSERT_TRUE(client.readLine());  // greeting
    client.sendLine("say:Something new");
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Something new"; }));
    EXPECT_TRUE(server.shutdown());
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(client.waitForClose());
}

// kill -9 at any moment leaves a complete file holding at least what the last finished autosave
// wrote: the child learns "q0", "q1", ... without pause and autosaves every few milliseconds.
TEST(AutosaverKill, KillAtAnyMomentLeavesACompleteFile) {
    std::mt19937 random(12345);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const fs::path dir = freshDirectory();
        const std::string path = (dir / "Dialogs.dlg").string();
        std::string program = LEARNING_CHILD;
        std::string file = path;
        std::string interval = "5";
        std::vector<char*> arguments{program.data(), file.data(), interval.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, LEARNING_CHILD, nullptr, nullptr, arguments.data(), environ), 0);

        ASSERT_TRUE(waitUntil([&] { return nodesInFile(path) > 100; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        const std::size_t before = nodesInFile(path);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string bytes = readBytes(path);
        ASSERT_TRUE(bytes.ends_with("\r\n"));
        DialogTree tree;
        ASSERT_EQ(loadtree(tree, path), LoadOutcome::Loaded);
        ASSERT_GE(tree.count(), before);
        EXPECT_EQ(tree.text(0), "Root");
        for (std::size_t i = 1; i < tree.count(); ++i) {
            ASSERT_EQ(tree.level(i), 1u);
            ASSERT_EQ(tree.text(i), "q" + std::to_string(i - 1));
        }
        fs::remove_all(dir);
    }
}

}  // namespace
