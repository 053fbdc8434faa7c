// The journal beside the tree: what a start replays after the process died, what it skips, sets
// aside or cuts off, and what a save keeps.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crc32c.h"
#include "filecheck.h"
#include "journalformat.h"
#include "rawclient.h"
#include "storepaths.h"
#include "treestore.h"

namespace {

namespace fs = std::filesystem;
using filecheck::readBytes;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A part of the state beside the tree, as the learning controls will be: notes, each remembering
// how many nodes the tree had when it was made. A replay that made the tree's changes and the
// notes in another order than they happened would give other counts.
class NotesPart : public SidecarPart {
public:
    std::string_view partName() const override { return "notes"; }
    std::string checkpoint(const DialogTree&) const override {
        std::string bytes;
        for (const std::string& note : notes) {
            bytes += note + '\n';
        }
        return bytes;
    }
    void restore(std::string_view bytes, const DialogTree&) override {
        notes.clear();
        for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;
             bytes.remove_prefix(end + 1)) {
            notes.emplace_back(bytes.substr(0, end));
        }
    }
    void replay(std::string_view record, DialogTree& tree) override { add(record, tree); }

    // Makes a note and journals it; the server lock is held.
    void note(std::string_view text, const DialogTree& tree, ChangeJournal& journal) {
        add(text, tree);
        journal.journal(*this, text);
    }

    std::vector<std::string> notes;

private:
    void add(std::string_view text, const DialogTree& tree) {
        notes.push_back(std::string(text) + "@" + std::to_string(tree.count()));
    }
};

// One run of a server's store on the test's files: its lock, its tree, the notes part and the
// log. A run that ends without a save is a process that died: everything it wrote with write(2)
// is where the kernel has it, as after kill -9.
class StoreRun {
public:
    explicit StoreRun(const std::string& path, JournalSync sync = JournalSync::Off) {
        store.addPart(notes);
        store.setSync(sync);
        store.open(path);
        store.load();
    }

    void change(const std::function<void(DialogTree&)>& f) {
        std::lock_guard guard(lock);
        f(tree);
    }
    void learn(const std::string& question) {
        change([&](DialogTree& t) { t.appendChild(0, question); });
    }
    void note(const std::string& text) {
        std::lock_guard guard(lock);
        notes.note(text, tree, store);
    }
    // The tree as "level text" lines.
    std::vector<std::string> lines() {
        std::lock_guard guard(lock);
        std::vector<std::string> result;
        for (std::size_t i = 0; i < tree.count(); ++i) {
            result.push_back(std::to_string(tree.level(i)) + " " + std::string(tree.text(i)));
        }
        return result;
    }
    std::vector<std::string> log() {
        std::lock_guard guard(m_logLock);
        return m_log;
    }
    bool logged(const std::string& line) {
        const std::vector<std::string> lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    ServerLock lock;
    DialogTree tree;
    NotesPart notes;

private:
    std::mutex m_logLock;
    std::vector<std::string> m_log;

public:
    TreeStore store{tree, lock, [this](const std::string& text) {
                        std::lock_guard guard(m_logLock);
                        m_log.push_back(text);
                    }};
};

class JournalTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/journal_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (dir / "Dialogs.dlg").string();
        journal = storepaths::journalOf(path);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string path;
    std::string journal;
};

// Where each record of a journal starts, and where the journal's whole records end.
std::vector<std::size_t> recordStarts(const std::string& bytes) {
    const auto header = journalformat::decodeHeader(bytes);
    EXPECT_TRUE(header);
    std::vector<std::size_t> starts;
    std::size_t at = journalformat::HeaderSize;
    for (std::uint64_t sequence = header->base;
         const auto record = journalformat::recordAt(bytes, at, sequence); ++sequence) {
        starts.push_back(at);
        at += record->size;
    }
    starts.push_back(at);
    return starts;
}

TEST(Crc32c, KnownAnswersAndBothWaysAgree) {
    EXPECT_EQ(crc32c::of(""), 0u);
    EXPECT_EQ(crc32c::of("123456789"), 0xe3069283u);
    EXPECT_EQ(crc32c::of(std::string(32, '\0')), 0x8a9136aau);
    std::mt19937 random(7);
    std::string bytes(1000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        SCOPED_TRACE(length);
        const std::string_view part = std::string_view(bytes).substr(0, length);
        EXPECT_EQ(crc32c::of(part), crc32c::extendByTable(0, part));
        // Continued in two pieces, it is the checksum of the whole.
        EXPECT_EQ(crc32c::extend(crc32c::of(part.substr(0, length / 3)), part.substr(length / 3)),
                  crc32c::of(part));
    }
}

// Every kind of change of the tree, and the part's changes between them, come back in order
// after the process died, whichever --sync mode it ran with; the save after that empties the
// journal and the part's state comes back from the sidecar.
TEST_F(JournalTest, EveryChangeComesBackInOrderWithThePartsChanges) {
    const JournalSync modes[] = {JournalSync::Always, JournalSync::Second, JournalSync::Off};
    const std::vector<std::string> expected{"0 Root", "1 What is new? (changed)", "2 Nothing", "1 Last"};
    const std::vector<std::string> notes{"first@4", "second@4", "third@5"};
    for (const JournalSync mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeBytes(path, "Root\r\n\tFrom the file\r\n");
        {
            StoreRun run(path, mode);
            run.change([](DialogTree& tree) {
                tree.clear();
                tree.appendLast(0, "Root");
                tree.appendChild(0, "What is new?");
                tree.appendChild(std::nullopt, "Second root");
                tree.appendChildOf(tree.id(1), "Nothing");
            });
            run.note("first");
            run.note("second");
            run.change([](DialogTree& tree) {
                tree.setText(1, "What is new? (changed)");
                tree.setText(1, "What is new? (changed)");  // no change, nothing journaled
                tree.appendChild(3, "Under the second root");
            });
            run.note("third");
            run.change([](DialogTree& tree) {
                tree.remove(3);
                tree.appendLast(1, "Last");
            });
            ASSERT_EQ(run.lines(), expected);
        }
        {
            StoreRun run(path, mode);
            EXPECT_EQ(run.lines(), expected);
            EXPECT_EQ(run.notes.notes, notes);
            EXPECT_EQ(run.log(), std::vector<std::string>{": Journal: 12 changes replayed"});
            EXPECT_TRUE(run.store.hasUnsavedChanges());
            ASSERT_TRUE(run.store.saveChanges());
            EXPECT_EQ(readBytes(journal).size(), journalformat::HeaderSize);
        }
        StoreRun run(path, mode);
        EXPECT_EQ(run.lines(), expected);
        EXPECT_EQ(run.notes.notes, notes);
        EXPECT_TRUE(run.log().empty());
        EXPECT_FALSE(run.store.hasUnsavedChanges());
        EXPECT_EQ(readBytes(path), "Root\r\n\tWhat is new? (changed)\r\n\t\tNothing\r\n\tLast\r\n");
    }
}

// A start keeps every whole record of a damaged journal, says how many bytes it ignored, and cuts
// them off before it appends; a journal of another tree file is set aside whole.
TEST_F(JournalTest, DamagedOrForeignJournalsKeepEveryWholeRecord) {
    const std::string file = "Root\r\n";
    writeBytes(path, file);
    {
        StoreRun run(path);
        run.learn("Q1");
        run.learn("Q2");
        run.learn("Q3");
    }
    const std::string whole = readBytes(journal);
    const std::vector<std::size_t> starts = recordStarts(whole);
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(starts.back(), whole.size());

    struct Case {
        std::string name;
        std::string journal;
        std::string file;
        std::vector<std::string> kept;
        std::string log;
    };
    std::vector<Case> cases;
    for (std::size_t cut = starts[2]; cut < whole.size(); ++cut) {
        const std::size_t damaged = cut - starts[2];
        cases.push_back(
            {"cut " + std::to_string(damaged) + " bytes into the last record",
             whole.substr(0, cut),
             file,
             {"1 Q1", "1 Q2"},
             ": Journal: 2 changes replayed" +
                 (damaged > 0 ? "; " + std::to_string(damaged) + " damaged bytes at the end were ignored"
                              : std::string())});
    }
    std::string flipped = whole;
    flipped[starts[1] + 20] ^= 0x08;
    cases.push_back({"a bit flipped in the middle record",
                     flipped,
                     file,
                     {"1 Q1"},
                     ": Journal: 1 changes replayed; " + std::to_string(whole.size() - starts[1]) +
                         " damaged bytes at the end were ignored"});
    cases.push_back({"the tree file edited by hand",
                     whole,
                     "Root\r\n\tBy hand\r\n",
                     {"1 By hand"},
                     ": Journal: set aside as " + journal + ".old; it does not belong to this tree file"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeBytes(path, c.file);
        writeBytes(journal, c.journal);
        std::vector<std::string> expected{"0 Root"};
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        {
            StoreRun run(path);
            EXPECT_EQ(run.lines(), expected);
            EXPECT_EQ(run.log(), std::vector<std::string>{c.log});
            run.learn("New");
        }
        if (c.file != file) {
            EXPECT_EQ(readBytes(journal + ".old"), c.journal);
        }
        // The new change follows the whole records directly: all of them come back.
        StoreRun again(path);
        expected.push_back("1 New");
        EXPECT_EQ(again.lines(), expected);
        EXPECT_EQ(again.log(),
                  std::vector<std::string>{
                      ": Journal: " + std::to_string(expected.size() - 1 - (c.file != file ? 1 : 0)) +
                      " changes replayed"});
    }
}

// A save copies the tree under the lock and writes without it: changes made meanwhile are not in
// the new file and must stay in the journal; changes the file holds must not come back twice,
// however far the save got before the process died.
TEST_F(JournalTest, ASaveKeepsLaterChangesAndADeathMidwayMakesNothingTwice) {
    struct Case {
        const char* name;
        bool dies;                 // the process dies after the tree file's rename
        bool beforeSidecarRename;  // ... even before the sidecar's rename
    };
    const Case cases[] = {
        {"a save that finishes", false, false},
        {"died between the tree file's rename and the journal's emptying", true, false},
        {"died between the tree file's rename and the sidecar's", true, true},
    };
    const std::vector<std::string> expected{"0 Root", "1 Before", "1 During"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const std::string sidecar = storepaths::sidecarOf(path);
        std::string firstSidecar;
        {
            StoreRun run(path);
            ASSERT_TRUE(run.store.saveChanges());
            firstSidecar = readBytes(sidecar);
            run.learn("Before");
            run.note("before");
            run.store.setCheckpointSeam([&] {
                // Made after the save's copy of the tree, before the journal is emptied.
                run.learn("During");
                run.note("during");
                if (c.dies) {
                    throw std::runtime_error("died");
                }
            });
            if (c.dies) {
                EXPECT_THROW(run.store.saveChanges(), std::runtime_error);
            } else {
                EXPECT_TRUE(run.store.saveChanges());
                EXPECT_EQ(recordStarts(readBytes(journal)).size(), 3u)
                    << "the journal keeps just two records";
            }
        }
        EXPECT_EQ(readBytes(path), "Root\r\n\tBefore\r\n");
        if (c.beforeSidecarRename) {
            fs::rename(sidecar, storepaths::newSidecarOf(path));
            writeBytes(sidecar, firstSidecar);
        }
        {
            StoreRun run(path);
            EXPECT_EQ(run.lines(), expected);
            EXPECT_EQ(run.notes.notes, (std::vector<std::string>{"before@2", "during@3"}));
            EXPECT_EQ(run.log(), std::vector<std::string>{": Journal: 2 changes replayed"});
            EXPECT_FALSE(fs::exists(storepaths::newSidecarOf(path)));
        }
        // The files were put in order at that start: dying again at once changes nothing.
        StoreRun again(path);
        EXPECT_EQ(again.lines(), expected);
        EXPECT_EQ(again.log(), std::vector<std::string>{": Journal: 2 changes replayed"});
    }
}

// Threads that learn without pause while saves follow each other: whatever moment each change
// falls on (before a save's copy, during its writing, during the journal's emptying), it is in
// the tree file or in the journal, and only in one of them.
TEST_F(JournalTest, ChangesDuringBackToBackSavesAreAllKeptOnce) {
    constexpr int Threads = 3;
    constexpr int Each = 3000;
    {
        StoreRun run(path, JournalSync::Second);
        std::atomic<int> finished{0};
        std::atomic<int> saves{0};
        std::vector<std::thread> learners;
        for (int t = 0; t < Threads; ++t) {
            learners.emplace_back([&, t] {
                int savesSeen = 0;
                for (int k = 0; k < Each; ++k) {
                    run.learn(std::to_string(t) + "/" + std::to_string(k));
                    if (k % 500 == 0) {
                        run.note(std::to_string(t) + "/" + std::to_string(k));
                        // Some saves fall among the changes however the threads are scheduled.
                        while (saves == savesSeen) {
                            std::this_thread::yield();
                        }
                        savesSeen = saves;
                    }
                }
                ++finished;
            });
        }
        while (finished < Threads) {
            run.store.saveChanges();
            ++saves;
        }
        for (std::thread& learner : learners) {
            learner.join();
        }
    }
    StoreRun run(path);
    std::set<std::string> seen;
    const std::vector<std::string> lines = run.lines();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(seen.insert(lines[i]).second) << lines[i] << " is there twice";
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Threads * Each));
    EXPECT_EQ(run.notes.notes.size(), static_cast<std::size_t>(Threads * Each / 500));
}

// A journal that cannot be written (here the process may not grow files any more) keeps its
// changes in memory, says so once, and writes them all, in order, once it can.
TEST_F(JournalTest, ChangesThatCannotBeWrittenYetWaitForTheNextWrite) {
    {
        StoreRun run(path);
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = journalformat::HeaderSize;
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        run.learn("Q1");
        run.learn("Q2");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        EXPECT_EQ(readBytes(journal).size(), journalformat::HeaderSize);
        EXPECT_TRUE(waitUntil([&] { return run.logged(": Journal failed: File too large"); }));
        run.learn("Q3");
        EXPECT_TRUE(waitUntil([&] { return run.logged(": Journal works again"); }));
    }
    StoreRun run(path);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"0 Root", "1 Q1", "1 Q2", "1 Q3"}));
}

}  // namespace
