/*
 * Checks that the learning state's sidecar parts (settings, teachers, ask counts) survive each way
 * the store keeps them: as checkpoint bytes restored onto a tree read back from its file, as a
 * deferred checkpoint finished later from a tree snapshot, as journal records replayed in order
 * onto a mirrored tree, and through a whole server restart. `teach` drives the same lines and
 * control changes into a tree and a `LearningState` for the first three tests. `partsOf` gives the
 * parts in one fixed order, so two states' parts can be paired by position.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chatserver.h"
#include "dialogfile.h"
#include "dialogqueries.h"
#include "learningstate.h"
#include "rawclient.h"
#include "recordingevents.h"
#include "treesnapshot.h"
#include "turnlearning.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = std::chrono::sys_seconds;

// A fixed instant, so the taught times and ignore deadlines compared below are exact values rather
// than the wall clock.
const Time Start = Time(std::chrono::seconds(1'700'000'000));

// Named by process id and test name, then emptied and recreated, so parallel runs and leftovers
// from an earlier run cannot share files.
fs::path testFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() / ("learningparts-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The tree read back from its own file: the same positions, other ids.
void reload(const DialogTree& tree, DialogTree& into, const fs::path& dir) {
    const fs::path file = dir / "copy.dlg";
    std::ofstream(file, std::ios::binary) << dialogFileBytes(tree);
    // As an ASSERT inside a void helper, a failure returns from `reload` only; the calling test
    // goes on with an empty `into`.
    ASSERT_EQ(loadtree(into, file.string()), LoadOutcome::Loaded);
}

// Settings, teachers, then ask counts; the tests pair two states' parts by this index, so both
// lists must keep this order.
std::vector<SidecarPart*> partsOf(LearningState& state) {
    return {&state.settings, &state.teachers, &state.askCounts};
}

// Keeps a second tree in step with the first, node for node, and replays every journaled record
// onto a second state at once: what a restart replays, in the order it was written.
class MirrorJournal : public ChangeJournal {
public:
    // Each append on the watched tree is repeated on `mirror`, with the parent turned from an id
    // into its index. Positions match only because `mirror` receives every append in the same
    // order, starting from an empty tree.
    explicit MirrorJournal(DialogTree& tree) {
        tree.setAppendObserver([this](const DialogTree& from, std::size_t index,
                                      std::optional<NodeId> parent) {
            mirror.appendChild(parent ? from.indexOf(*parent) : std::nullopt, std::string(from.text(index)));
        });
    }
    // A record goes to the mirror part whose name matches the sender's and is replayed against
    // `mirror`, not the watched tree; `records` counts each replay.
    void journal(const SidecarPart& part, std::string_view record) override {
        for (SidecarPart* mirrored : partsOf(state)) {
            if (mirrored->partName() == part.partName()) {
                mirrored->replay(record, mirror);
                ++records;
            }
        }
    }

    DialogTree mirror;
    LearningState state;
    int records = 0;
};

// Some learning by three clients, some asking, every control changed.
void teach(DialogTree& tree, LearningState& state) {
    // The callback handed to `TurnLearning` does nothing with the strings it is given.
    TurnLearning turns(state, [](const std::string&) {});
    Time now = Start;
    // The clock reads the local `now` by reference; it is replaced before returning, or the state
    // would keep a clock that refers to a dead variable.
    state.clock = [&] { return now; };
    const auto line = [&](const char* nickname, const char* address, const std::string& last,
                          const std::string& said) {
        // For each line: judge it, learn it as the answer to the previous line if there was one,
        // make it a question only if no node has its text yet, count it as asked, and move the
        // clock 7s on.
        const TurnLearning::Line rules = turns.judge(nickname, said, true);
        if (!last.empty()) {
            turns.learnAnswer(tree, last, said, nickname, address, rules);
        }
        if (!nodeexists(tree, said)) {
            turns.learnQuestion(tree, said, nickname, address, rules);
        }
        turns.countAsked(tree, said, rules);
        now += 7s;
    };
    // The lines fall at Start, +7s, +14s, +21s and +28s, so Bob's line is stamped Start + 14s.
    line("Ann", "10.0.0.1", "", "Hello");
    line("Ann", "10.0.0.1", "Hello", "How are you?");
    line("Bob", "::1", "How are you?", "Fine\tthanks");
    line("ann", "10.0.0.2", "", "hello");
    line("Carl", "10.0.0.3", "Nobody asked", "Hello");
    state.settings.setLearning(false);
    state.settings.setLearnRate(7);
    state.settings.ignore("Bob", Start + 1h);
    state.settings.ignore("Dan", std::nullopt);
    // Restored later as "bad word", so blocked entries are normalised; "x" then goes away through
    // "X", so unblocking ignores case.
    state.settings.block("bad  WORD");
    state.settings.block("x");
    state.settings.unblock("X");
    // Ignoring "Dan" again replaces the earlier unlimited ignore: only the Start + 2h deadline
    // comes back.
    state.settings.ignore("Dan", Start + 2h);
    state.clock = [] { return Start; };
}

TEST(LearningParts, CheckpointsComeBackOnTheTreeReadFromTheFile) {
    const fs::path dir = testFolder();
    DialogTree tree;
    tree.appendChild(std::nullopt, "Root");
    LearningState state;
    teach(tree, state);

    DialogTree read;
    reload(tree, read, dir);
    LearningState restored;
    for (std::size_t part = 0; part < partsOf(state).size(); ++part) {
        // The checkpoint is taken against the original tree but restored onto `read`, whose ids
        // differ. An equal re-checkpoint therefore shows that checkpoints locate nodes by
        // position, not by id.
        const std::string bytes = partsOf(state)[part]->checkpoint(tree);
        SCOPED_TRACE(std::string(partsOf(state)[part]->partName()));
        EXPECT_FALSE(bytes.empty());
        partsOf(restored)[part]->restore(bytes, read);
        EXPECT_EQ(partsOf(restored)[part]->checkpoint(read), bytes);
    }
    // Read back by position, each node has its teacher again.
    for (std::size_t i = 0; i < tree.count(); ++i) {
        EXPECT_EQ(restored.teachers.teacherOf(read.id(i)), state.teachers.teacherOf(tree.id(i))) << i;
        EXPECT_EQ(restored.askCounts.of(read.id(i)), state.askCounts.of(tree.id(i))) << i;
    }
    // Position 4 is the node taught by Bob's line, the third one, at Start + 14s.
    EXPECT_EQ(restored.teachers.teacherOf(read.id(4)), (Teachers::Teacher{"Bob", "::1", Start + 14s}));
    EXPECT_FALSE(restored.settings.policy().learning());
    EXPECT_EQ(restored.settings.policy().learnRate(), 7);
    EXPECT_EQ(restored.settings.blocked().entries(), std::vector<std::string>{"bad word"});
    EXPECT_EQ(restored.settings.policy().ignoreEntries(),
              (std::vector<LearningPolicy::Ignored>{{"Bob", Start + 1h}, {"Dan", Start + 2h}}));
    // Nothing beside the tree: the defaults.
    LearningState fresh;
    for (SidecarPart* part : partsOf(fresh)) {
        // Empty bytes, as when nothing is stored beside the tree, must give the default state
        // rather than fail.
        part->restore({}, read);
    }
    EXPECT_TRUE(fresh.settings.policy().learning());
    EXPECT_TRUE(fresh.teachers.entries().empty());
    fs::remove_all(dir);
}

// A save takes each part's checkpoint under the lock together with its copy of the tree, and
// finishes it later from that copy: what it writes is the state of that moment, whatever the
// tree and the parts did meanwhile (nodes learned, a node removed so positions moved).
TEST(LearningParts, ADeferredCheckpointIsTheStateOfItsMoment) {
    DialogTree tree;
    tree.appendChild(std::nullopt, "Root");
    LearningState state;
    teach(tree, state);
    std::vector<std::string> expected;
    std::vector<SidecarPart::DeferredCheckpoint> deferred;
    for (SidecarPart* part : partsOf(state)) {
        expected.push_back(part->checkpoint(tree));
        // Each deferred checkpoint is taken together with `expected` and the snapshot below, with
        // no change in between, as a save does under its lock.
        deferred.push_back(part->deferredCheckpoint(tree));
    }
    const TreeSnapshot copy(tree);

    teach(tree, state);
    // Teaching again and removing node 1 shifts positions in the live tree; the deferred results
    // must still match the earlier bytes.
    tree.remove(1);
    for (std::size_t part = 0; part < deferred.size(); ++part) {
        SCOPED_TRACE(std::string(partsOf(state)[part]->partName()));
        EXPECT_EQ(deferred[part](copy), expected[part]);
    }
}

TEST(LearningParts, JournaledChangesReplayedInOrderGiveTheSameState) {
    DialogTree tree;
    // Built before "Root" is appended, so the mirror gets every node, the first one included.
    MirrorJournal journal(tree);
    tree.appendChild(std::nullopt, "Root");
    LearningState state;
    for (SidecarPart* part : partsOf(state)) {
        // Parts start from their defaults on both sides; the mirror's state is fresh too, so both
        // begin equal.
        part->restore({}, tree);
    }
    // Attached before `teach`, so every change from then on is journaled.
    state.settings.attach(journal);
    state.teachers.attach(journal);
    state.askCounts.attach(journal);
    teach(tree, state);
    EXPECT_GT(journal.records, 10);
    for (std::size_t part = 0; part < partsOf(state).size(); ++part) {
        SCOPED_TRACE(std::string(partsOf(state)[part]->partName()));
        EXPECT_EQ(partsOf(journal.state)[part]->checkpoint(journal.mirror),
                  partsOf(state)[part]->checkpoint(tree));
    }
}

// Through the store: a server that learned, was set and was asked came back, from its last save
// or from the journal alone.
TEST(LearningParts, RestartKeepsTeachersControlsAndCounts) {
    // Run once with a final save and once without, where only the journal can bring the state
    // back.
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "journal only");
        const fs::path dir = testFolder();
        const std::string path = (dir / "Dialogs.dlg").string();
        std::vector<LearningControls::LearnedNode> learned;
        std::vector<LearningControls::UnansweredQuestion> unanswered;
        {
            RecordingEvents events;
            ChatServer server(events, 1);
            server.store().open(path);
            server.store().load();
            server.setAnswerWait(0);
            server.start(0);
            {
                RawClient ann(server.port());
                ann.sendLine("Ann");
                // The two lines sent after the nickname must arrive before chatting starts.
                ASSERT_TRUE(ann.readLine() && ann.readLine());
                for (const char* line : {"Hello", "Hi", "Hello", "What now"}) {
                    ann.sendLine(std::string("say:") + line);
                    // Each line gets one reply before the next is sent, so the turns cannot
                    // overlap.
                    ASSERT_TRUE(ann.readLine());
                }
            }
            server.learning().setLearning(false);
            server.learning().setLearnRate(9);
            server.learning().ignore("Bob");
            server.learning().block({"bad word"});
            learned = server.learning().learned();
            unanswered = server.learning().unanswered();
            // Five nodes: "Hello", "Hi" and its question, "What now" and its question.
            ASSERT_EQ(learned.size(), 5u);  // Hello, Hi and its question, What now and its question
            ASSERT_TRUE(server.stop());
            if (saved) {
                server.store().saveChanges();
            }
        }
        // Opened only after the first server's scope has ended, so it is not refused for a file
        // another server still holds.
        RecordingEvents events;
        ChatServer server(events, 1);
        server.store().open(path);
        server.store().load();
        EXPECT_FALSE(server.learning().learning());
        EXPECT_EQ(server.learning().learnRate(), 9);
        EXPECT_EQ(server.learning().ignored(),
                  (std::vector<LearningControls::IgnoredNickname>{{"Bob", std::nullopt}}));
        EXPECT_EQ(server.learning().blocked(), std::vector<std::string>{"bad word"});
        const auto learnedAgain = server.learning().learned();
        ASSERT_EQ(learnedAgain.size(), learned.size());
        for (std::size_t i = 0; i < learned.size(); ++i) {
            EXPECT_EQ(learnedAgain[i].text, learned[i].text);
            EXPECT_EQ(learnedAgain[i].nickname, "Ann");
            // Every node was taught by Ann over a local connection, so each one has her nickname
            // and this address.
            EXPECT_EQ(learnedAgain[i].address, "127.0.0.1");
            EXPECT_EQ(learnedAgain[i].time, learned[i].time);
        }
        const auto unansweredAgain = server.learning().unanswered();
        ASSERT_EQ(unansweredAgain.size(), unanswered.size());
        for (std::size_t i = 0; i < unanswered.size(); ++i) {
            EXPECT_EQ(unansweredAgain[i].question, unanswered[i].question);
            EXPECT_EQ(unansweredAgain[i].asked, unanswered[i].asked);
            EXPECT_EQ(unansweredAgain[i].lastAsked, unanswered[i].lastAsked);
        }
        fs::remove_all(dir);
    }
}

}  // namespace
