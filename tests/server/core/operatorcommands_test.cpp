// The operator's commands of the core: the whole-tree find and delete, piece by piece over a tree
// that changes between pieces, and the server's commands beside chatting clients.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chatserver.h"
#include "rawclient.h"
#include "recordingevents.h"
#include "treeoperations.h"

namespace {

using namespace std::chrono_literals;

// Root / Hello: Hi there, Hello / How are you?: Fine / hello: (none)
DialogTree sampleTree() {
    DialogTree tree;
    const auto root = tree.appendChild(std::nullopt, "Root");
    const auto hello = tree.appendChild(root, "Hello");
    tree.appendChild(hello, "Hi there");
    tree.appendChild(hello, "Hello");
    tree.appendChild(tree.appendChild(root, "How are you?"), "Fine");
    tree.appendChild(root, "hello");
    return tree;
}

TEST(TreeOperations, FindVisitsEveryNodeOnceWhileTheTreeChangesBetweenPieces) {
    DialogTree tree = sampleTree();
    int pieces = 0;
    // Between pieces, a node goes in ahead of the place reached and the node looked at last is
    // removed, as connection threads and other commands may do.
    const TreeRunner runner = [&](const std::function<void(DialogTree&)>& piece) {
        if (pieces == 1) {
            tree.appendChild(tree.appendChild(0, "Early hello"), "x");
        }
        if (pieces == 2) {
            tree.remove(*tree.indexOf(tree.id(4)));
        }
        ++pieces;
        piece(tree);
    };
    const std::vector<FoundNode> found = findAll(runner, "HELLO", 100, 2);
    std::vector<std::vector<std::string>> paths;
    for (const FoundNode& node : found) {
        paths.push_back(node.path);
    }
    // The nodes not yet reached when the change came are found; none twice.
    EXPECT_EQ(
        paths,
        (std::vector<std::vector<std::string>>{
            {"Root", "Hello"}, {"Root", "Hello", "Hello"}, {"Root", "hello"}, {"Root", "Early hello"}}));
    EXPECT_GT(pieces, 3);
    EXPECT_EQ(findAll(runner, "hello", 2, 2).size(), 2U);
    EXPECT_TRUE(findAll(runner, "", 10, 2).empty());
}

TEST(TreeOperations, DeleteCountsEverythingBeneathOnceAndSparesTheTopLevel) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t removed;
        std::size_t left;
    };
    const Case cases[] = {
        {"a question with its answers, an answer and a bare question", "HELLO", 4, 3},
        {"a question and its answer", "how are you?", 2, 5},
        {"the top-level node is never matched", "root", 0, 7},
        {"no match", "zebra", 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool dryRun : {true, false}) {
            DialogTree tree = sampleTree();
            const TreeRunner runner = [&](const std::function<void(DialogTree&)>& piece) { piece(tree); };
            const std::vector<NodeId> candidates = nodesWithText(runner, c.text, 3);
            std::vector<NodeId> reported;
            EXPECT_EQ(
                removeWithText(tree, candidates, c.text, dryRun, [&](NodeId id) { reported.push_back(id); }),
                c.removed);
            EXPECT_EQ(tree.count(), dryRun ? 7U : c.left);
            EXPECT_EQ(reported.empty(), dryRun || c.removed == 0);
            for (const NodeId id : reported) {
                EXPECT_FALSE(tree.indexOf(id).has_value());
            }
        }
    }
}

// A chatting client goes on being answered while the operator's commands run on another thread,
// and the counters and lists tell what happened.
TEST(ServerOperator, CommandsRunBesideChattingClients) {
    RecordingEvents events;
    ChatServer server(events, 7);
    server.withTree([](DialogTree& tree) {
        tree.appendChild(tree.appendChild(tree.appendChild(std::nullopt, "Root"), "Hello"), "Hi there");
    });
    server.setAnswerWait(1);
    server.setPerAddressLimit(2);
    server.start(0);

    constexpr int Turns = 200;
    std::atomic<bool> chatting{true};
    std::vector<std::thread> clients;
    for (const char* name : {"Ann", "Bob"}) {
        clients.emplace_back([&server, &chatting, name] {
            RawClient client(server.port());
            client.sendLine(name);
            client.readLine();
            client.readLine();
            for (int i = 0; i < Turns; ++i) {
                client.sendLine("say:Hello");
                EXPECT_EQ(client.readLine(), "say:Hi there");
            }
            while (chatting) {
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Meanwhile the operator looks, finds, deletes and kicks, until both clients have been seen
    // and have said everything (they stay connected until the end, so both are seen).
    bool sawBoth = false;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while ((!sawBoth || server.counters().lines < 2 * Turns) && std::chrono::steady_clock::now() < giveUp) {
        const ChatServer::Overview overview = server.overview();
        EXPECT_LE(overview.clients, 2);
        sawBoth = sawBoth || server.clients().size() == 2;
        EXPECT_FALSE(server.findNodes("hi", 10).empty());
        EXPECT_EQ(server.deleteNodes("nobody says this", false), 0U);
        server.historyOf("Ann");
        EXPECT_TRUE(server.lockWithin(1s));
    }
    EXPECT_TRUE(sawBoth);
    // A third connection from the same address is refused by the limit, and counted.
    RawClient third(server.port());
    EXPECT_TRUE(third.waitForClose());

    const ServerCounters counters = server.counters();
    EXPECT_EQ(counters.lines, 2U * Turns);
    EXPECT_EQ(counters.answersKnown, 2U * Turns);
    EXPECT_EQ(counters.connections, 3U);
    EXPECT_EQ(counters.refused, 1U);
    // Each client's first reply to "Hi there" is learned as its answer, every later one too.
    EXPECT_EQ(counters.learnedAnswers, 2U * (Turns - 1));
    const std::vector<ChatServer::ClientInfo> list = server.clients();
    ASSERT_EQ(list.size(), 2U);
    for (const ChatServer::ClientInfo& client : list) {
        EXPECT_EQ(client.lines, static_cast<std::uint64_t>(Turns));
        EXPECT_EQ(client.address, "127.0.0.1");
    }
    EXPECT_TRUE(server.kickClient("Ann"));
    EXPECT_FALSE(server.kickClient("Nobody"));
    EXPECT_TRUE(server.disconnectClient("Bob"));
    EXPECT_FALSE(server.historyOf("Nobody").has_value());
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
    chatting = false;
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_TRUE(server.stop());
    EXPECT_EQ(events.countLogs(": The operator disconnected Bob."), 1);
}

}  // namespace
