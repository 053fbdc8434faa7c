// The server without a window, run as a service manager runs it, and what each signal does to it:
// SIGHUP saves what changed and the server goes on serving; SIGTERM and SIGINT stop, save and end.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "childprogram.h"
#include "rawclient.h"

namespace {

namespace fs = std::filesystem;

// The tree every case starts from, with bare line feeds: a save writes CR LF, so the file shows
// whether it was written.
const std::string StartTree = "Root\n\tHello\n\t\tHi there\n";
const std::string Welcome = "Welcome to Parleyvane (Version 0.1";

// The port of the ": Listening on port N" line, once the child has written it; 0 without one.
std::uint16_t listeningPort(const ChildProgram& child) {
    const std::string marker = ": Listening on port ";
    std::string out;
    std::size_t at = std::string::npos;
    const bool written = waitUntil(
        [&] {
            out = child.out();
            at = out.find(marker);
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        std::chrono::seconds(10));
    return written ? static_cast<std::uint16_t>(std::stoi(out.substr(at + marker.size()))) : 0;
}

// A client that names itself and reads the welcome and the greeting.
std::unique_ptr<RawClient> join(std::uint16_t port, const std::string& name) {
    auto client = std::make_unique<RawClient>(port);
    EXPECT_TRUE(client->connected());
    client->sendLine(name);
    EXPECT_EQ(client->readLine(), Welcome);
    EXPECT_TRUE(client->readLine().has_value());
    return client;
}

// Chats: "Hello" is known and answered at once.
void chat(std::uint16_t port) {
    const auto client = join(port, "Bob");
    client->sendLine("say:Hello");
    EXPECT_EQ(client->readLine(), "say:Hi there");
}

// Teaches the bot a new sentence: the reply to the bot's answer is learned, and answered once the
// answer wait (1 s) is over, so the tree has changed when the answer arrives.
void teach(std::uint16_t port) {
    const auto client = join(port, "Ann");
    client->sendLine("say:Hello");
    EXPECT_EQ(client->readLine(), "say:Hi there");
    client->sendLine("say:Fine thanks");
    EXPECT_TRUE(client->readLine().has_value());
}

bool holdsTheLesson(const std::string& file) {
    return file.find("\tFine thanks\r\n") != std::string::npos;
}

TEST(HeadlessProgram, EachSignalDoesWhatAServiceManagerExpects) {
    struct Case {
        const char* name;
        int signal;
        bool teach;      // a client changes the tree before the signal
        bool blockSave;  // a folder stands where the tree file was, so the save fails
        const char* logText;
        bool serving;  // still serving afterwards
        bool written;  // the file was written
    };
    const Case cases[] = {
        {"SIGHUP after a change", SIGHUP, true, false, ": The dialog tree is saved (SIGHUP)\n", true, true},
        {"SIGHUP without a change", SIGHUP, false, false, ": Nothing to save (SIGHUP)\n", true, false},
        {"SIGHUP with a failing save", SIGHUP, true, true, ": Saving failed (SIGHUP): Cannot create file \"",
         true, false},
        {"SIGTERM", SIGTERM, true, false, ": Stopped; the dialog tree is saved\n", false, true},
        {"SIGINT without a change", SIGINT, false, false, ": Stopped; the dialog tree is saved\n", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFolder folder;
        std::ofstream(folder.dialogs(), std::ios::binary) << StartTree;
        const fs::path aside = folder.file("Dialogs.dlg.aside");
        ChildProgram child(folder,
                           {"--headless", "--port", "0", "--wait", "1", "--autosave", "0", "--dialogs",
                            folder.dialogs().string()},
                           false);
        ASSERT_TRUE(child.spawned());
        const std::uint16_t port = listeningPort(child);
        ASSERT_NE(port, 0) << child.out() << child.err();
        ASSERT_TRUE(child.waitUntilSignalsAreCaught());
        if (c.teach) {
            teach(port);
        }
        if (c.blockSave) {
            fs::rename(folder.dialogs(), aside);
            fs::create_directory(folder.dialogs());
        }

        ::kill(child.pid(), c.signal);
        if (!c.serving) {
            EXPECT_EQ(child.exitCode(), 0) << child.err();
        }
        EXPECT_TRUE(waitUntil([&] { return child.out().find(c.logText) != std::string::npos; }))
            << child.out();
        const std::string file = readFile(c.blockSave ? aside : folder.dialogs());
        if (c.written) {
            EXPECT_TRUE(file.starts_with("Root\r\n\tHello\r\n\t\tHi there\r\n")) << file;
            EXPECT_EQ(holdsTheLesson(file), c.teach) << file;
        } else {
            EXPECT_EQ(file, StartTree);
        }
        if (!c.serving) {
            continue;
        }

        // Still serving: a new client is welcomed and answered; the end saves everything.
        chat(port);
        if (c.blockSave) {
            fs::remove(folder.dialogs());
            fs::rename(aside, folder.dialogs());
        }
        ::kill(child.pid(), SIGTERM);
        EXPECT_EQ(child.exitCode(), 0) << child.err();
        EXPECT_EQ(holdsTheLesson(readFile(folder.dialogs())), c.teach);
    }
}

}  // namespace
