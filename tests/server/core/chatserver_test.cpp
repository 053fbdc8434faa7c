/*
 * Tests the chat server core over real TCP connections, with RawClient playing clients that send a
 * name line and then "say:" lines. The fixture builds a small tree, sets an answer wait of 1 and
 * listens on a port the system picks. Helpers read back slot histories, nicknames and the answers
 * stored under a question, so each test can check what was replied, logged, recorded and learned.
 * Events and history come from server threads and a reply is written before it is recorded, so
 * checks poll with waitUntil. Other tests cover stop and restart, slot and per-address limits,
 * byte handling and overlapping stops.
 */
#include "chatserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "chatlines.h"
#include "dialogfile.h"
#include "rawclient.h"
#include "recordingevents.h"

namespace {

using namespace std::chrono_literals;

// A server core listening on an ephemeral port with a small tree:
// Root / Hello: "Hi there" / --Greetings--: "Good day" / --Whatever--: "Dunno".
class ChatServerTest : public testing::Test {
protected:
    void SetUp() override {
        server.withTree([](DialogTree& tree) {
            // Nodes are numbered in append order: Root 0, Hello 1, Hi there 2, --Greetings-- 3,
            // Good day 4, --Whatever-- 5, Dunno 6. Each inner appendChild returns the question
            // node, so the outer call puts the answer under it.
            // GreetingIsBareSayLineWithoutGreetings removes node 3 by that number.
            const auto root = tree.appendChild(std::nullopt, "Root");
            tree.appendChild(tree.appendChild(root, "Hello"), "Hi there");
            tree.appendChild(tree.appendChild(root, "--Greetings--"), "Good day");
            tree.appendChild(tree.appendChild(root, "--Whatever--"), "Dunno");
        });
        // Tests that need another wait set their own, some before joining and some after.
        server.setAnswerWait(1);
        // Port 0 lets the system choose a free port, which join and the tests read back through
        // server.port().
        server.start(0);
    }
    void TearDown() override {
        // Some tests stop the server themselves, so stop is only checked here while it still
        // listens.
        if (server.isListening()) {
            EXPECT_TRUE(server.stop());
        }
    }

    // Connects, sends the name line and reads the welcome and greeting lines.
    std::unique_ptr<RawClient> join(const std::string& name) {
        auto client = std::make_unique<RawClient>(server.port());
        EXPECT_TRUE(client->connected());
        client->sendLine(name);
        EXPECT_EQ(client->readLine(), "Welcome to Parleyvane (Version 0.1");
        // The greeting is the answer under --Greetings--; without that node it is a bare "say:".
        EXPECT_EQ(client->readLine(), "say:Good day");
        return client;
    }

    int slotOf(const std::string& name) const {
        const auto names = server.nicknames();
        const auto it = std::find(names.begin(), names.end(), name);
        // A slot is a position in nicknames(), which lists every slot, empty ones included; a name
        // not found gives -1.
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    std::vector<std::string> historyOf(const std::string& name) const { return server.history(slotOf(name)); }

    // The history once it has the given number of lines: a reply is written before it is recorded.
    std::vector<std::string> historyWhenItHas(const std::string& name, std::size_t lines) const {
        // On timeout the failure is reported but the current history is still returned, so the
        // caller's size check shows how many lines there were.
        EXPECT_TRUE(waitUntil([&] { return historyOf(name).size() >= lines; }));
        return historyOf(name);
    }

    // The texts of the answers of the first question with exactly this text.
    std::vector<std::string> answersOf(const std::string& question) {
        return server.withTree([&](const DialogTree& tree) {
            std::vector<std::string> answers;
            for (std::size_t i = 0; i < tree.count(); ++i) {
                // Questions are level-1 nodes, and a question's answers are the nodes after it
                // that are deeper than level 1. For "Hello" (node 1), node 2 "Hi there" at level 2
                // is taken, and node 3 at level 1 ends the scan. Only the first matching question
                // is read.
                if (tree.level(i) == 1 && tree.text(i) == question) {
                    for (std::size_t j = i + 1; j < tree.count() && tree.level(j) > 1; ++j) {
                        answers.emplace_back(tree.text(j));
                    }
                    break;
                }
            }
            return answers;
        });
    }

    RecordingEvents events;
    ChatServer server{events, 42};
};

TEST_F(ChatServerTest, NewClientGetsWelcomeGreetingLogAndHistory) {
    auto ann = join("Ann");
    // lastCount is the client count most recently reported through the events.
    ASSERT_TRUE(waitUntil([&] { return events.lastCount() == 1; }));
    EXPECT_EQ(events.countLogs(": Ann connected!"), 1);
    const auto history = historyOf("Ann");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].ends_with(": Ann connected"));
    // The history line carries the time before ": Ann connected", and the log line adds "!".
    EXPECT_NE(history[0], ": Ann connected");  // the time stands in front
    EXPECT_EQ(slotOf("Ann"), 0);
}

TEST_F(ChatServerTest, GreetingIsBareSayLineWithoutGreetings) {
    server.withTree([](DialogTree& tree) { tree.remove(3); });  // --Greetings--
    RawClient client(server.port());
    client.sendLine("Ann");
    EXPECT_EQ(client.readLine(), "Welcome to Parleyvane (Version 0.1");
    EXPECT_EQ(client.readLine(), "say:");
}

TEST_F(ChatServerTest, KnownSentenceIsAnsweredAndNextLineLearned) {
    auto ann = join("Ann");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    ann->sendLine("say:Nice");
    // "Nice" is new: the lone client waits the answer wait and gets its own sentence back.
    EXPECT_EQ(ann->readLine(), "say:Nice");
    // The line after a bot line is stored as its answer, which turns that bot line into a level-1
    // question with "Nice" beneath it.
    EXPECT_EQ(answersOf("Hi there"), std::vector<std::string>{"Nice"});
    const auto history = historyWhenItHas("Ann", 4);
    ASSERT_EQ(history.size(), 4u);
    // The history runs in order: connect, known reply, learned answer, then the reply after the
    // answer wait.
    EXPECT_EQ(history[1], "Parleyvane(Known response): Hi there");
    EXPECT_EQ(history[2], "Added answer \"Nice\" to question \"Hi there");
    EXPECT_EQ(history[3], "Parleyvane(Random repsonse): Nice");
    EXPECT_EQ(events.countLogs(": Added answer \"Nice\" to question \"Hi there"), 1);
    EXPECT_EQ(server.pendingQuestion(), "Nice");
}

TEST_F(ChatServerTest, LinesThatAreNotSayLinesAreDropped) {
    auto ann = join("Ann");
    // Only lines that begin exactly with lowercase "say:" are sentences. None of these gets a
    // reply or a history line, so the history holds just the connect line and the one reply to
    // "Hello".
    for (const char* line : {"Hello", "Say:Hello", " say:Hello", "", "SAY:Hello"}) {
        ann->sendLine(line);
    }
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    EXPECT_FALSE(ann->hasLine(100));
    EXPECT_EQ(historyOf("Ann").size(), 2u);
}

TEST_F(ChatServerTest, EmptySayLineIsAnEmptySentence) {
    // With a wait of 0 the unanswered question comes back at once.
    server.setAnswerWait(0);
    auto ann = join("Ann");
    ann->sendLine("say:");
    // The empty sentence becomes an unanswered question and is put back to the client.
    EXPECT_EQ(ann->readLine(), "say:");
    EXPECT_TRUE(server.withTree([](const DialogTree& tree) {
        // The new question is appended last, at level 1 with empty text.
        return tree.level(tree.count() - 1) == 1 && tree.text(tree.count() - 1).empty();
    }));
    EXPECT_EQ(historyWhenItHas("Ann", 2).back(), "Parleyvane(Random repsonse): ");
    // An empty bot line is no question to answer: the next line is not stored under it.
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    EXPECT_EQ(events.countLogs(": Added answer \"Hello\" to question \""), 0);
}

TEST_F(ChatServerTest, LoneClientPendingQuestionGetsWhateverAnswer) {
    auto ann = join("Ann");
    ann->sendLine("say:Where am I");
    EXPECT_EQ(ann->readLine(), "say:Where am I");
    // "Where am I" stays pending until the next sentence, which is stored as its answer. "At home"
    // is unknown, so the reply comes from --Whatever--, whose only answer is "Dunno".
    EXPECT_EQ(server.pendingQuestion(), "Where am I");
    ann->sendLine("say:At home");
    EXPECT_EQ(ann->readLine(), "say:Dunno");
    EXPECT_EQ(answersOf("Where am I"), std::vector<std::string>{"At home"});
    EXPECT_EQ(historyWhenItHas("Ann", 4).back(), "Parleyvane(Random repsonse): Dunno");
    EXPECT_EQ(server.pendingQuestion(), "");
    // "Dunno" is the bot's last line now, so the next line answers it.
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    EXPECT_EQ(answersOf("Dunno"), std::vector<std::string>{"Hello"});
}

TEST_F(ChatServerTest, LoneClientPendingQuestionWithKnownAnswerIsFound) {
    auto ann = join("Ann");
    ann->sendLine("say:Where am I");
    EXPECT_EQ(ann->readLine(), "say:Where am I");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    // The label differs from the plain known reply: "Hello" answered a pending question and had an
    // answer of its own.
    EXPECT_EQ(historyWhenItHas("Ann", 4).back(), "Parleyvane(Found response): Hi there");
    EXPECT_EQ(server.pendingQuestion(), "");
}

TEST_F(ChatServerTest, PendingQuestionPassesToTheOtherClient) {
    server.setAnswerWait(2);
    auto ann = join("Ann");
    auto bob = join("Bob");
    ann->sendLine("say:Why");
    // Ann's unknown sentence is pending while her wait of 2 runs. Bob's next line makes the server
    // send it to another client, and the only other one is Ann.
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Why"; }));
    bob->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Why");
    ASSERT_TRUE(waitUntil([&] { return historyOf("Bob").size() == 2; }));
    EXPECT_EQ(historyOf("Bob").back(), "Parleyvane(Question to other client): Why");
    EXPECT_EQ(server.pendingQuestion(), "");
    // Bob gets no reply to the line that passed the question on.
    EXPECT_FALSE(bob->hasLine(200));
    // Ann's own wait ends with her sentence put back to her.
    EXPECT_EQ(ann->readLine(3000), "say:Why");
    // Passing on leaves the stored bot line of Bob untouched.
    bob->sendLine("say:Hello");
    EXPECT_EQ(bob->readLine(), "say:Hi there");
    EXPECT_EQ(answersOf("Hello").size(), 1u);
}

TEST_F(ChatServerTest, PassedQuestionGoesToEitherOtherClientNeverTheSender) {
    server.setAnswerWait(0);
    auto ann = join("Ann");
    auto bob = join("Bob");
    auto cid = join("Cid");
    std::map<std::string, int> received;
    // The recipient is drawn between Ann and Cid, so 40 rounds with a loose bound of more than 8
    // each check that both get picked without depending on an exact split.
    for (int round = 0; round < 40; ++round) {
        const std::string question = "Question " + std::to_string(round);
        ann->sendLine("say:" + question);
        ASSERT_EQ(ann->readLine(), "say:" + question);
        // Ann's next line would answer her own question; Bob's line triggers the pass-on.
        bob->sendLine("say:Hello");
        ASSERT_TRUE(waitUntil([&] { return ann->hasLine(0) || cid->hasLine(0) || bob->hasLine(0); }));
        // Bob's line triggered the pass, so he must never be the one who receives it.
        ASSERT_FALSE(bob->hasLine(0));
        if (ann->hasLine(0)) {
            EXPECT_EQ(ann->readLine(), "say:" + question);
            ++received["Ann"];
        } else {
            EXPECT_EQ(cid->readLine(), "say:" + question);
            ++received["Cid"];
        }
        // Ann answers what she was last told, which keeps her state simple for the next round.
        ann->sendLine("say:Hello");
        ASSERT_EQ(ann->readLine(), "say:Hi there");
    }
    EXPECT_GT(received["Ann"], 8);
    EXPECT_GT(received["Cid"], 8);
}

TEST_F(ChatServerTest, PendingQuestionWithNobodyElseToAskIsAnsweredToTheSender) {
    server.setAnswerWait(0);
    auto ann = join("Ann");
    auto twin = join("Ann");
    ann->sendLine("say:Why");
    EXPECT_EQ(ann->readLine(), "say:Why");
    // Two clients are counted but both are called Ann: nobody qualifies, so the draw must end.
    twin->sendLine("say:Hello");
    EXPECT_EQ(twin->readLine(), "say:Hi there");
    // Slot 1 is the twin, who joined second.
    ASSERT_TRUE(waitUntil([&] { return server.history(1).size() == 2; }));
    EXPECT_EQ(server.history(1).back(), "Parleyvane(Found response): Hi there");
    EXPECT_EQ(server.pendingQuestion(), "");
}

TEST_F(ChatServerTest, PassOnEndsWhenTheOnlyTargetLeavesBeforeTheDraw) {
    server.setAnswerWait(0);
    auto ann = join("Ann");
    auto bob = join("Bob");
    ann->sendLine("say:Why");
    EXPECT_EQ(ann->readLine(), "say:Why");
    // Ann, the only one Bob's turn can pass the question to, leaves after the turn found her and
    // before it draws: the draw still ends, and Bob's own line is answered.
    const std::shared_ptr<LineConnection> annConnection = server.connectionOf(slotOf("Ann"));
    // The hook runs after the turn has chosen Ann and before it draws, and hangs up her connection
    // from the server side.
    server.setBeforePassOnDraw([annConnection] { annConnection->HangUp(); });
    bob->sendLine("say:Hello");
    EXPECT_EQ(bob->readLine(), "say:Hi there");
    EXPECT_EQ(historyWhenItHas("Bob", 2).back(), "Parleyvane(Found response): Hi there");
    EXPECT_EQ(server.pendingQuestion(), "");
    EXPECT_TRUE(ann->waitForClose());
}

TEST_F(ChatServerTest, PerAddressLimitRefusesLikeAFullServer) {
    // All test clients come from the loopback address, so the limit counts every connection made
    // here.
    server.setPerAddressLimit(2);
    auto ann = join("Ann");
    // A connection still owing its name line holds its slot as well: of two more from the same
    // address, whichever claims a slot second is refused.
    RawClient first(server.port());
    RawClient second(server.port());
    // Which of the two claims a slot second is not fixed. The refused one is whichever receives a
    // line before it has sent a name.
    ASSERT_TRUE(waitUntil([&] { return first.hasLine(0) || second.hasLine(0); }));
    RawClient& refused = first.hasLine(0) ? first : second;
    RawClient& waiting = first.hasLine(0) ? second : first;
    EXPECT_EQ(refused.readLine(), std::string(chatlines::RefusalLine));
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_EQ(events.countLogs(": Too many connections!"), 1);
    waiting.sendLine("Bob");
    EXPECT_EQ(waiting.readLine(), "Welcome to Parleyvane (Version 0.1");
    // Ann and the waiting connection, now Bob, are the two clients.
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 2; }));

    // Once one of them leaves, the address may connect again.
    ann->close();
    ASSERT_TRUE(waitUntil([&] { return events.countLogs(": Ann disconnected!") == 1; }));
    auto cid = join("Cid");
    // Bob and Cid hold the address's two slots, so this third connection is refused and a second
    // refusal is logged.
    RawClient over(server.port());
    EXPECT_EQ(over.readLine(), std::string(chatlines::RefusalLine));
    EXPECT_EQ(events.countLogs(": Too many connections!"), 2);

    // 0 sets no limit.
    server.setPerAddressLimit(0);
    auto dan = join("Dan");
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 3; }));
    // Only the bounds are probed here: 101 and -1 throw out_of_range.
    EXPECT_THROW(server.setPerAddressLimit(101), std::out_of_range);
    EXPECT_THROW(server.setPerAddressLimit(-1), std::out_of_range);
}

TEST_F(ChatServerTest, HundredClientsThenTheNextIsRefused) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < ChatServer::SlotCount; ++i) {
        clients.push_back(join("Client " + std::to_string(i)));
    }
    // SlotCount is 100 here: all of them are filled before the next connect.
    ASSERT_TRUE(waitUntil([&] { return events.lastCount() == 100; }));
    RawClient refused(server.port());
    EXPECT_EQ(refused.readLine(), "say:Too many clients on the server. You are now disconnected!");
    EXPECT_TRUE(refused.waitForClose());
    ASSERT_TRUE(waitUntil([&] { return events.countLogs(": Too many connections!") == 1; }));
    EXPECT_EQ(server.clientCount(), 100);
    // Slots are handed out in join order, so the last client holds the last slot.
    EXPECT_EQ(slotOf("Client 99"), 99);
}

TEST_F(ChatServerTest, FreedSlotIsReusedWithoutTheOldConversation) {
    auto ann = join("Ann");
    auto bob = join("Bob");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    ann->close();
    ASSERT_TRUE(waitUntil([&] { return events.countLogs(": Ann disconnected!") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
    // Leaving clears the slot's history and drops its connection.
    EXPECT_TRUE(server.history(0).empty());
    EXPECT_EQ(server.connectionOf(0), nullptr);

    auto cid = join("Cid");
    EXPECT_EQ(slotOf("Cid"), 0);
    EXPECT_EQ(historyOf("Cid").size(), 1u);
    cid->sendLine("say:Hello");
    EXPECT_EQ(cid->readLine(), "say:Hi there");
    // Cid's first line answers her own greeting, not Ann's last bot line, so nothing is stored
    // under "Hi there"; the slot keeps no conversation state.
    EXPECT_EQ(events.countLogs(": Added answer \"Hello\" to question \"Hi there"), 0);
}

TEST_F(ChatServerTest, ClientThatLeavesBeforeItsNameLeavesNoTrace) {
    {
        RawClient early(server.port());
        early.send("Half a na");
    }
    // The early connection is counted as accepted, and no connection thread remains. Only then
    // does Ann join, so she gets slot 0 and the only log line is her connect.
    ASSERT_TRUE(
        waitUntil([&] { return server.acceptedConnections() == 1 && server.connectionThreads() == 0; }));
    auto ann = join("Ann");
    EXPECT_EQ(slotOf("Ann"), 0);
    EXPECT_EQ(events.logs().size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
}

TEST_F(ChatServerTest, EmptyNameKeepsItsSlot) {
    // An empty name still takes slot 0 and counts as a client, so Bob gets slot 1.
    auto nameless = join("");
    auto bob = join("Bob");
    EXPECT_EQ(slotOf("Bob"), 1);
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 2; }));
    nameless->sendLine("say:Hello");
    EXPECT_EQ(nameless->readLine(), "say:Hi there");
    nameless->close();
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
    EXPECT_EQ(server.connectionOf(0), nullptr);
}

TEST_F(ChatServerTest, ConcurrentConnectsGetDistinctSlots) {
    constexpr int Clients = 30;
    std::vector<std::unique_ptr<RawClient>> clients(Clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] { clients[i] = join("C" + std::to_string(i)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == Clients; }));
    auto names = server.nicknames();
    std::sort(names.begin(), names.end());
    const auto taken = std::count_if(names.begin(), names.end(), [](const auto& n) { return !n.empty(); });
    EXPECT_EQ(taken, Clients);
    // The sorted names hold 30 distinct client names plus the empty string of the unused slots, so
    // 31 remain after unique; two clients in one slot would leave fewer.
    EXPECT_EQ(std::unique(names.begin(), names.end()) - names.begin(), Clients + 1);
}

TEST_F(ChatServerTest, FailuresEndOnlyTheFailingConnection) {
    struct Case {
        const char* name;
        void (*fail)(RawClient&);
    };
    const Case cases[] = {
        {"line too long", [](RawClient& c) { c.send(std::string(16385, 'x')); }},
        {"reset mid-line",
         [](RawClient& c) {
             c.send("say:Hal");
             c.reset();
         }},
        {"close mid-line",
         [](RawClient& c) {
             c.send("say:Hal");
             c.close();
         }},
    };
    auto bob = join("Bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ann = join("Ann");
        ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 2; }));
        c.fail(*ann);
        EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
        EXPECT_EQ(slotOf("Ann"), -1);
        bob->sendLine("say:Hello");
        EXPECT_EQ(bob->readLine(), "say:Hi there");
        bob->sendLine("say:Hello");  // answers "Hi there", and is known itself
        EXPECT_EQ(bob->readLine(), "say:Hi there");
    }
    // Ann joined once per case, three times in all, and each failure logs one disconnect.
    EXPECT_EQ(events.countLogs(": Ann disconnected!"), 3);
}

TEST_F(ChatServerTest, SentenceBytesReachTheTreeInStorableForm) {
    struct Case {
        const char* name;
        std::string sent;
        std::string stored;
    };
    std::string highBytes;
    // All 128 bytes from 0x80 to 0xFF.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        highBytes.push_back(static_cast<char>(byte));
    }
    const Case cases[] = {
        {"markup", "<b>bold</b> &amp; <script>", "<b>bold</b> &amp; <script>"},
        {"high bytes", highBytes, highBytes},
        {"control bytes",
         std::string("a\x01\x1b\x7f"
                     "b",
                     5),
         std::string("a\x01\x1b\x7f"
                     "b",
                     5)},
        {"carriage return and NUL", std::string("a\rb\0c", 5), "a b c"},
        {"leading blanks", " \t indented", "indented"},
    };
    server.setAnswerWait(0);
    auto ann = join("Ann");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ann->sendLine("say:Hello");
        ASSERT_EQ(ann->readLine(), "say:Hi there");
        // "Hi there" was the last bot line, so this sentence is stored as its answer and also as a
        // new question; both are checked below.
        ann->sendLine("say:" + c.sent);
        ASSERT_TRUE(ann->readLine().has_value());
        EXPECT_EQ(answersOf("Hi there").back(), c.stored);
        EXPECT_TRUE(server.withTree([&](const DialogTree& tree) {
            for (std::size_t i = 0; i < tree.count(); ++i) {
                if (tree.level(i) == 1 && tree.text(i) == c.stored) {
                    return true;
                }
            }
            return false;
        }));
    }
    // Everything learned comes back byte for byte through the file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("chatserver_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Dialogs.dlg").string();
    server.stop();
    server.store().open(path);
    // The store is opened on a fresh file, so saveChanges must report that it wrote the unsaved
    // tree.
    ASSERT_TRUE(server.store().saveChanges());
    DialogTree reread;
    loadtree(reread, path);
    server.withTree([&](const DialogTree& tree) {
        ASSERT_EQ(reread.count(), tree.count());
        for (std::size_t i = 0; i < tree.count(); ++i) {
            EXPECT_EQ(reread.text(i), tree.text(i));
            EXPECT_EQ(reread.level(i), tree.level(i));
        }
    });
    std::filesystem::remove_all(dir);
}

TEST_F(ChatServerTest, LearnedNodesAreReported) {
    const auto before = events.nodesReported();
    auto ann = join("Ann");
    ann->sendLine("say:Hello");
    EXPECT_EQ(ann->readLine(), "say:Hi there");
    server.setAnswerWait(0);
    ann->sendLine("say:Fine");  // an answer under "Hi there" (a new question) and the question "Fine"
    EXPECT_EQ(ann->readLine(), "say:Fine");
    // Three nodes: "Hi there" as a new question, "Fine" beneath it, and "Fine" as a question.
    EXPECT_EQ(events.nodesReported() - before, 3u);
}

TEST_F(ChatServerTest, StopHangsUpEveryClient) {
    auto ann = join("Ann");
    auto bob = join("Bob");
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 2; }));
    EXPECT_TRUE(server.stop());
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(ann->waitForClose());
    EXPECT_TRUE(bob->waitForClose());
    EXPECT_EQ(server.clientCount(), 0);
    // The last reported client count drops to 0 together with the hang-ups.
    EXPECT_EQ(events.lastCount(), 0);
    EXPECT_EQ(events.countLogs(": Ann disconnected!"), 1);
    EXPECT_EQ(events.countLogs(": Bob disconnected!"), 1);
    // Restarting on another free port works, and the slots are free again.
    server.start(0);
    auto cid = join("Cid");
    EXPECT_EQ(slotOf("Cid"), 0);
}

TEST_F(ChatServerTest, StartOnABusyPortReportsIt) {
    ChatServer other(events, 1);
    try {
        other.start(server.port());
        FAIL() << "start succeeded on a busy port";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(other.isListening());
}

TEST_F(ChatServerTest, StopDuringALongAnswerWaitTimesOutThenSucceeds) {
    server.setAnswerWait(6);
    auto ann = join("Ann");
    ann->sendLine("say:Something new");
    ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Something new"; }));
    // The stop fails while a connection thread sits in its wait of 6, and the server keeps
    // listening. Retrying within 5 s succeeds once the wait ends.
    EXPECT_FALSE(server.stop());
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(waitUntil([&] { return server.stop(); }, 5s));
    EXPECT_FALSE(server.isListening());
}

// A second stop while the first still waits for a connection thread (a signal during Stop) waits
// for the first and sees its outcome; a shutdown also cuts the first one's answer wait short, so
// both end well before the first would have given up.
TEST(ChatServerStop, StopsCalledAtOnceRunOneAfterTheOther) {
    struct Case {
        const char* name;
        int answerWait;
        bool shutdown;
    };
    // A short wait for two stops, and a wait of 1000 for stop then shutdown. Both must finish
    // under the 4 s bound, so the shutdown has to cut the first stop's wait short.
    const Case cases[] = {{"stop, then stop", 1, false}, {"stop, then shutdown", 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentServerEvents events;
        ChatServer server(events, 7);
        server.withTree([](DialogTree& tree) { tree.appendChild(std::nullopt, "Root"); });
        server.setAnswerWait(c.answerWait);
        server.start(0);
        RawClient ann(server.port());
        ann.sendLine("Ann");
        ASSERT_TRUE(ann.readLine());
        ASSERT_TRUE(ann.readLine());
        ann.sendLine("say:Something new");
        ASSERT_TRUE(waitUntil([&] { return server.pendingQuestion() == "Something new"; }));

        const auto start = std::chrono::steady_clock::now();
        bool firstStopped = false;
        // firstStopped is written by the thread and read only after the join.
        std::thread first([&] { firstStopped = server.stop(); });
        // The first stop has hung Ann up and now waits for her thread, which sits in its wait.
        EXPECT_TRUE(ann.waitForClose());
        EXPECT_TRUE(c.shutdown ? server.shutdown() : server.stop());
        EXPECT_FALSE(server.isListening());
        // When the second call returns, no connection thread remains, even though the first stop
        // has not been joined yet.
        EXPECT_EQ(server.connectionThreads(), 0u);
        first.join();
        EXPECT_TRUE(firstStopped);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    }
}

}  // namespace
