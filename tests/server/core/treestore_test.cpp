#include "treestore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filecheck.h"
#include "rawclient.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using filecheck::namesIn;
using filecheck::readBytes;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

unsigned modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// Sets the process's umask for the lifetime of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
    ~Umask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

// A file that is read only partly: the level jump on its third line stops the reading.
const std::string Incomplete = "Root\r\n\tHello\r\n\t\t\tToo deep\r\n\tNever read\r\n";

// Kills and reaps a child process that is still there when the test ends.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits for the child's end and gives its wait status.
    int wait() {
        int status = 0;
        ::waitpid(std::exchange(m_pid, 0), &status, 0);
        return status;
    }

private:
    pid_t m_pid;
};

// A tree, its lock and its store on a file in a fresh folder; the log lines are kept.
class TreeStoreTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/treestore_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (dir / "Dialogs.dlg").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void learn(const std::string& question) {
        std::lock_guard guard(lock);
        tree.appendChild(0, question);
    }
    std::vector<std::string> log() {
        std::lock_guard guard(m_logLock);
        return m_log;
    }

    fs::path dir;
    std::string path;
    ServerLock lock;
    DialogTree tree;
    TreeStore store{tree, lock, [this](const std::string& text) {
                        std::lock_guard guard(m_logLock);
                        m_log.push_back(text);
                    }};

private:
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

std::string inUseText(const std::string& path, pid_t pid) {
    return "The dialog file \"" + path + "\" is already in use by another Parleyvane server (process " +
           std::to_string(pid) + ").";
}

TEST_F(TreeStoreTest, OnlyOneStoreAtATimeServesATreeFile) {
    // Before the tree file exists, too.
    store.open(path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readBytes(path + ".lock"), std::to_string(::getpid()) + "\n");

    DialogTree otherTree;
    ServerLock otherLock;
    auto other = std::make_unique<TreeStore>(otherTree, otherLock, [](const std::string&) {});
    try {
        other->open(path);
        ADD_FAILURE() << "a second store opened the same file";
    } catch (const TreeFileInUse& error) {
        EXPECT_EQ(error.what(), inUseText(path, ::getpid()));
    }
    // A refused store does not save either: it never got the lock.
    otherTree.appendLast(0, "Root");
    EXPECT_THROW(other->saveChanges(), TreeFileInUse);
    EXPECT_FALSE(fs::exists(path));

    // Another file is another lock; and the lock goes with its store, while the lock file stays.
    const std::string second = (dir / "Second.dlg").string();
    other->open(second);
    EXPECT_THROW(store.open(second), TreeFileInUse);
    other.reset();
    store.open(second);
    EXPECT_TRUE(fs::exists(second + ".lock"));
}

// The lock holds between processes: a learning, autosaving core in a child process has the file;
// this process, and a second child, are refused with the first child's process id.
TEST_F(TreeStoreTest, ASecondProcessIsRefusedWithTheFirstOnesId) {
    const auto spawn = [&](const std::string& errors) {
        std::string program = LEARNING_CHILD;
        std::string file = path;
        std::string interval = "5";
        std::vector<char*> arguments{program.data(), file.data(), interval.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        EXPECT_EQ(::posix_spawn(&child, LEARNING_CHILD, &actions, nullptr, arguments.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    };
    ChildProcess first(spawn((dir / "first.err").string()));
    ASSERT_TRUE(waitUntil([&] { return readBytes(path + ".lock") == std::to_string(first.pid()) + "\n"; }));

    try {
        store.open(path);
        ADD_FAILURE() << "the file of a running server was opened";
    } catch (const TreeFileInUse& error) {
        EXPECT_EQ(error.what(), inUseText(path, first.pid()));
    }
    ChildProcess second(spawn((dir / "second.err").string()));
    const int status = second.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readBytes(dir / "second.err"), inUseText(path, first.pid()) + "\n");

    // However the holder ends, the kernel lets go of its lock.
    ::kill(first.pid(), SIGKILL);
    first.wait();
    store.open(path);
    EXPECT_EQ(readBytes(path + ".lock"), std::to_string(::getpid()) + "\n");
}

// A symbolic link planted at any name the store writes is never written through: the file it
// points to keeps its bytes.
TEST_F(TreeStoreTest, NoPlantedLinkIsFollowed) {
    struct Case {
        const char* name;
        std::string suffix;  // appended to the tree's path to give the planted name
        bool incompleteFile;
        bool refused;    // the lock file is the planted one: the store refuses to go on
        bool linkStays;  // the link is left where it was planted (not replaced, nor set aside)
    };
    const Case cases[] = {
        {"lock file", ".lock", false, true, true},
        {"the old fixed temporary name", ".tmp", false, false, true},
        {"first backup name", ".bak", true, false, true},
        {"the tree file itself", "", false, false, false},
        {"the journal", ".journal", false, false, false},
        {"the sidecar", ".state", false, false, false},
        {"the sidecar of a save in progress", ".state.new", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path victim = dir / "victim";
        writeBytes(victim, "not yours\n");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        if (c.incompleteFile) {
            writeBytes(path, Incomplete);
        }
        const std::string planted = path + c.suffix;
        fs::create_symlink(victim, planted);

        DialogTree fresh;
        TreeStore planting(fresh, lock, [](const std::string&) {});
        if (c.refused) {
            try {
                planting.open(path);
                ADD_FAILURE() << "opened through a planted lock file";
            } catch (const DialogFileError& error) {
                EXPECT_EQ(error.what(),
                          "Cannot create file \"" + planted + "\". Too many levels of symbolic links");
            }
        } else {
            planting.open(path);
        }
        try {
            planting.load();
        } catch (const DialogFileError&) {
            EXPECT_TRUE(c.incompleteFile);
        }
        fresh.appendLast(1, "Learned");
        if (c.refused) {
            EXPECT_THROW(planting.saveChanges(), DialogFileError);
        } else {
            EXPECT_TRUE(planting.saveChanges());
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_TRUE(readBytes(path).ends_with("\tLearned\r\n"));
        }
        EXPECT_EQ(readBytes(victim), "not yours\n");
        EXPECT_EQ(modeOf(victim), 0640u);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(planted)), c.linkStays);
        if (c.incompleteFile) {
            EXPECT_EQ(readBytes(path + ".bak2"), Incomplete);
        }
    }
}

// Whatever the umask, the tree, its lock file and its backups are the user's alone, and an older
// file readable by others is tightened at its next save.
TEST_F(TreeStoreTest, EveryFileIsPrivateWhateverTheUmask) {
    const Umask permissive(0);
    struct Case {
        const char* name;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {"no file yet", std::nullopt},
        {"a file readable by all", "Root\r\n\tHello\r\n"},
        {"a file not read completely", Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (c.file) {
            writeBytes(path, *c.file);
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
        }
        DialogTree fresh;
        TreeStore privateStore(fresh, lock, [](const std::string&) {});
        privateStore.open(path);
        try {
            privateStore.load();
        } catch (const DialogFileError&) {
        }
        fresh.appendLast(1, "Learned");
        ASSERT_TRUE(privateStore.saveChanges());
        for (const std::string& name : namesIn(dir)) {
            SCOPED_TRACE(name);
            EXPECT_EQ(modeOf(dir / name), 0600u);
        }
        // The tree, its lock, its journal and its sidecar, and the backup of an incomplete file.
        EXPECT_EQ(namesIn(dir).size(), c.file == Incomplete ? 5u : 4u);
    }
}

// After a failed read the original is kept under the first free backup name, and it never leaves
// its own name before the new file is renamed over it: a save that fails after the backup was
// made (here the file grows past the process's file size limit, which holds for root as well)
// still leaves the original in place.
// A tree file that is there but cannot be read (another user's, or mode 000) is never replaced:
// the save fails and the file stays. Root reads everything, so a root test run plays a plain user
// in a child process.
TEST_F(TreeStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string original = "Root\r\n\tWhat only the file knows\r\n";
    constexpr uid_t Nobody = 65534;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), Nobody, Nobody), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) {
            ::_exit(10);
        }
        writeBytes(path, original);
        ::chmod(path.c_str(), 0);
        DialogTree own;
        ServerLock ownLock;
        TreeStore unreadable(own, ownLock, [](const std::string&) {});
        unreadable.open(path);
        try {
            unreadable.load();
            ::_exit(11);
        } catch (const DialogFileError&) {
        }
        {
            std::lock_guard guard(ownLock);
            own.appendChild(std::nullopt, "Learned");
        }
        try {
            unreadable.saveChanges();
            ::_exit(12);
        } catch (const DialogFileError&) {
        }
        ::chmod(path.c_str(), 0600);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no plain user, 11: the file was read, 12: the save went through";
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(TreeStoreTest, ABackupNeverLeavesTheTreeMissing) {
    writeBytes(path, Incomplete);
    store.open(path);
    EXPECT_THROW(store.load(), DialogFileError);
    EXPECT_EQ(log(), std::vector<std::string>{": \"" + path +
                                              "\" was not read completely; it will be kept as a backup "
                                              "when the tree is saved."});
    EXPECT_FALSE(store.hasUnsavedChanges());
    EXPECT_FALSE(store.saveChanges()) << "an unchanged tree was written over the file";

    learn(std::string(200, 'x'));
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 100;
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            store.saveChanges();
            ADD_FAILURE() << "the save went through";
        } catch (const DialogFileError& error) {
            EXPECT_EQ(error.what(), "Cannot create file \"" + path + "\". File too large");
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(readBytes(path), Incomplete);
    EXPECT_EQ(readBytes(path + ".bak"), Incomplete);
    EXPECT_EQ(log().back(), ": Kept the incompletely read \"" + path + "\" as \"" + path + ".bak\".");
    EXPECT_TRUE(store.hasUnsavedChanges());

    // The next save writes the tree; the backup is made once.
    ASSERT_TRUE(store.saveChanges());
    EXPECT_EQ(readBytes(path), "Root\r\n\tHello\r\n\t" + std::string(200, 'x') + "\r\n");
    EXPECT_EQ(readBytes(path + ".bak"), Incomplete);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"Dialogs.dlg", "Dialogs.dlg.bak", "Dialogs.dlg.journal",
                                                      "Dialogs.dlg.lock", "Dialogs.dlg.state"}));
}

TEST_F(TreeStoreTest, BackupsTakeTheFirstFreeName) {
    store.open(path);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const std::string content = Incomplete + std::to_string(i);
        writeBytes(path, content);
        EXPECT_THROW(store.load(), DialogFileError);
        learn("Learned");
        ASSERT_TRUE(store.saveChanges());
        const std::string backup = path + ".bak" + (i == 1 ? "" : std::to_string(i));
        EXPECT_EQ(readBytes(backup), content);
        EXPECT_EQ(log().back(), ": Kept the incompletely read \"" + path + "\" as \"" + backup + "\".");
        EXPECT_EQ(readBytes(path), "Root\r\n\tHello\r\n\tLearned\r\n");
    }
}

// Only changes are written: a tree read from its file is on disk already; one begun without a file
// is not, so the first save makes the file.
TEST_F(TreeStoreTest, OnlyChangesAreWritten) {
    store.open(path);
    EXPECT_EQ(store.load(), LoadOutcome::NoFile);
    EXPECT_TRUE(store.hasUnsavedChanges());
    EXPECT_TRUE(store.saveChanges());
    EXPECT_EQ(readBytes(path), "Root\r\n");
    EXPECT_FALSE(store.saveChanges());

    writeBytes(path, "Root\n\tHello\n");
    EXPECT_EQ(store.load(), LoadOutcome::Loaded);
    EXPECT_FALSE(store.hasUnsavedChanges());
    EXPECT_FALSE(store.saveChanges());
    EXPECT_EQ(readBytes(path), "Root\n\tHello\n");
    learn("Bye");
    EXPECT_TRUE(store.saveChanges());
    EXPECT_EQ(readBytes(path), "Root\r\n\tHello\r\n\tBye\r\n");
}

// A failed save names the tree's full path, even for a relative one, and leaves no temporary
// file behind.
TEST_F(TreeStoreTest, FailedSaveNamesTheFullPathAndLeavesNoTemporary) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    store.open("Dialogs.dlg");
    store.load();
    fs::create_directory(path);  // the rename over it fails
    writeBytes(dir / "Dialogs.dlg" / "inside", "keeps the directory non-empty");
    try {
        store.saveChanges();
        ADD_FAILURE() << "the save went through";
    } catch (const DialogFileError& error) {
        EXPECT_EQ(error.what(), "Cannot create file \"" + path + "\". Is a directory");
    }
    fs::current_path(before);
    EXPECT_EQ(namesIn(dir),
              (std::vector<std::string>{"Dialogs.dlg", "Dialogs.dlg.journal", "Dialogs.dlg.lock"}));
    EXPECT_EQ(readBytes(dir / "Dialogs.dlg" / "inside"), "keeps the directory non-empty");
}

}  // namespace
