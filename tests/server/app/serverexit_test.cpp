#include "serverexit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "chatserver.h"
#include "rawclient.h"
#include "recordingevents.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StopAndSaveTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/serverexit_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (dir / "Dialogs.dlg").string();
        server.store().open(path);
        server.store().load();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string fileBytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir;
    std::string path;
    RecordingEvents events;
    ChatServer server{events, 5};
};

// A client in a long answer wait must not hold up the way out: the wait is cut short.
TEST_F(StopAndSaveTest, StopsAListeningServerPromptlyAndSaves) {
    server.setAnswerWait(1000);
    server.start(0);
    RawClient client(server.port());
    client.sendLine("Ann");
    ASSERT_TRUE(client.readLine());
    ASSERT_TRUE(client.readLine());
    client.sendLine("say:Something new");
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Something new"; }));

    std::ostringstream errors;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stopAndSave(server, errors), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(fileBytes(), "Root\r\n\tSomething new\r\n");
}

// The tree read from its file is on disk already: ending writes nothing, and the autosave ends
// first.
TEST_F(StopAndSaveTest, AnUnchangedTreeIsNotWrittenAgain) {
    std::ofstream(path, std::ios::binary) << "Root\r\n\tHello\r\n";
    ASSERT_EQ(server.store().load(), LoadOutcome::Loaded);
    server.store().startAutosave(1ms);
    fs::remove(path);
    std::ostringstream errors;
    EXPECT_EQ(stopAndSave(server, errors), 0);
    EXPECT_EQ(errors.str(), "");
    EXPECT_FALSE(fs::exists(path));

    server.withTree([](DialogTree& tree) { tree.appendChild(0, "Bye"); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(path)) << "the autosave still runs";
    EXPECT_EQ(stopAndSave(server, errors), 0);
    EXPECT_EQ(fileBytes(), "Root\r\n\tHello\r\n\tBye\r\n");
}

TEST_F(StopAndSaveTest, FailedSaveGivesTheReasonAndANonZeroCode) {
    fs::create_directory(path);  // a directory where the file should go: the rename fails
    std::ostringstream errors;
    EXPECT_EQ(stopAndSave(server, errors), 1);
    EXPECT_EQ(errors.str(), "Cannot create file \"" + path + "\". Is a directory\n");
}

// A save on request (SIGHUP without a window, the session manager) writes only what changed,
// says what it did in the log, and leaves the server serving whatever happened.
TEST_F(StopAndSaveTest, SavingWhileServingSaysWhatItDidAndKeepsServing) {
    struct Case {
        const char* name;
        const char* learned;  // a node the tree gains first, if any
        bool blocked;         // a directory stands where the file goes
        bool saved;
        std::string log;
        const char* file;
    };
    const Case cases[] = {
        {"a change", "Learned", false, true, ": The dialog tree is saved (SIGHUP)", "Root\r\n\tLearned\r\n"},
        {"nothing changed", nullptr, false, true, ": Nothing to save (SIGHUP)", "Root\r\n\tLearned\r\n"},
        {"a failing save", "More", true, false,
         ": Saving failed (SIGHUP): Cannot create file \"" + path + "\". Is a directory",
         "Root\r\n\tLearned\r\n"},
        {"the change after the failure", nullptr, false, true, ": The dialog tree is saved (SIGHUP)",
         "Root\r\n\tLearned\r\n\tMore\r\n"},
    };
    server.start(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.learned != nullptr) {
            server.withTree([&](DialogTree& tree) { tree.appendChild(0, c.learned); });
        }
        const std::string aside = path + ".aside";
        if (c.blocked) {
            fs::rename(path, aside);
            fs::create_directory(path);
        }
        const int before = events.countLogs(c.log);
        EXPECT_EQ(saveWhileServing(server, "SIGHUP"), c.saved);
        EXPECT_EQ(events.countLogs(c.log), before + 1);
        if (c.blocked) {
            fs::remove(path);
            fs::rename(aside, path);
        }
        EXPECT_EQ(fileBytes(), c.file);
        EXPECT_TRUE(server.isListening());
    }
    RawClient client(server.port());
    client.sendLine("Ann");
    EXPECT_EQ(client.readLine(), "Welcome to Parleyvane (Version 0.1");
}

}  // namespace
