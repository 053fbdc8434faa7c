#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dialogtree.h"
#include "learningcontrols.h"
#include "learningstate.h"
#include "lineconnection.h"
#include "randomgenerator.h"
#include "replyengine.h"
#include "servercounters.h"
#include "serverevents.h"
#include "serverlock.h"
#include "tcplistener.h"
#include "treeoperations.h"
#include "treestore.h"
#include "ttalk.h"
#include "turnlearning.h"

// The chat server without its window: the dialog tree, the 100 conversation slots, the pending
// question, the client count, the one server-wide lock, the listener thread and one thread per
// connection. The window owns one and drives it from its own thread; tests and benchmarks drive
// it directly with a recording ServerEvents.
class ChatServer {
public:
    static constexpr int SlotCount = TalkSlotCount;

    // How long a peer may keep the server waiting before its connection is ended.
    struct PeerLimits {
        // Output queued for the peer that it has not acknowledged for this long ends its
        // connection. Shorter than keepAliveIdle, so the limit is lifted before an idle peer is
        // probed.
        std::chrono::milliseconds writeDeadline{10000};
        // A connection without a complete name line this long after its accept is closed.
        std::chrono::milliseconds nameTimeout{60000};
        // Idle time before TCP keepalive starts probing a silent peer.
        std::chrono::seconds keepAliveIdle{60};
    };

    ChatServer(ServerEvents& events, std::uint64_t seed);
    // Stops listening, hangs up every connection and joins every thread.
    ~ChatServer();

    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    // The tree's file: loading, saving, autosave and the file lock.
    TreeStore& store() { return m_store; }
    // The operator's controls over what the bot learns, for the window and the control program.
    LearningControls& learning() { return m_learningControls; }

    // --- listening (window thread) ---
    // Binds 0.0.0.0:port (0 picks a free port) with a backlog of 15 and starts accepting.
    // Throws std::runtime_error with the message for the operator, e.g.
    // "Could not bind socket. Address and port are already in use.".
    void start(std::uint16_t port);
    // Closes the listener, hangs up every connection and waits up to 5000 ms (250 ms checks)
    // for the connection threads to end. False when some are still running: the server then
    // still counts as listening. Safe from any thread: calls made at once run one after the
    // other, and one that waited for another sees its outcome (true at once after a success).
    bool stop();
    // Stops like stop(), but first cuts every answer wait short, and any that begins later, so
    // the connection threads end within moments: the way out when the program must end. Called
    // while a stop() is waiting, it cuts that stop's wait short too and then waits for it.
    bool shutdown();
    bool isListening() const;
    // The port bound by the last successful start.
    std::uint16_t port() const;

    // Applies to connections accepted from then on; tests shorten them.
    void setPeerLimits(const PeerLimits& limits);

    // The answer wait in seconds, read at the start of every wait.
    void setAnswerWait(int seconds);
    int answerWait() const;

    // At most n slots held at once by connections from one address (0 to 100; 0, the default,
    // sets no limit). A further connection from it is refused like one beyond the last slot.
    // Throws std::out_of_range for any other n.
    void setPerAddressLimit(int n);

    // Test seam: runs under the server lock when a pass-on has decided which clients qualify,
    // before it draws one of them.
    void setBeforePassOnDraw(std::function<void()> hook);

    // Adds a timestamped log line (time text + text) through the events, in order.
    void addLogLine(const std::string& text);

    // --- the operator's view (window thread) ---
    std::vector<std::string> nicknames() const;
    std::vector<std::string> history(int slot) const;
    std::shared_ptr<LineConnection> connectionOf(int slot) const;
    int clientCount() const;
    // Connection threads that have not ended yet, counted in or not.
    std::size_t connectionThreads() const;
    // Connections accepted since the server was created.
    std::size_t acceptedConnections() const;
    std::string pendingQuestion() const;

    // --- the operator's commands (any thread: the window's pages and the control socket) ---
    // What the server is and holds right now.
    struct Overview {
        bool listening = false;
        std::uint16_t port = 0;
        int clients = 0;
        // Every node, the top-level ones included, and the questions (level 1).
        std::size_t nodes = 0;
        std::size_t questions = 0;
    };
    Overview overview() const;
    // What the server has done since it was created.
    ServerCounters counters() const;
    // A connected client: one that has named itself and not yet left.
    struct ClientInfo {
        int slot = 0;
        std::string nickname;
        // The peer's address without its port; empty when not known.
        std::string address;
        std::chrono::system_clock::time_point since;
        std::uint64_t lines = 0;
    };
    std::vector<ClientInfo> clients() const;
    // The history of the first slot whose client is connected as nickname; nullopt when none is.
    std::optional<std::vector<std::string>> historyOf(const std::string& nickname) const;
    // Writes the kick line to the slot's client, as the talks page's Kick does: the connection
    // stays open; one whose socket cannot take the line at once is hung up instead. False for a
    // free slot.
    bool kickSlot(int slot);
    // The same for the first client connected as nickname; false when none is.
    bool kickClient(const std::string& nickname);
    // Closes the connection of the first client connected as nickname, and logs it; its own
    // thread then frees the slot. False when none is connected so.
    bool disconnectClient(const std::string& nickname);
    // The first `limit` nodes whose text contains needle (ASCII case-blind), in tree order,
    // looked for a piece of the tree at a time.
    std::vector<FoundNode> findNodes(std::string_view needle, std::size_t limit);
    // Removes every node below the top level whose whole text equals text (ASCII case-blind),
    // with everything beneath it, logs it and reports each removal; returns the nodes removed.
    // A dry run only counts them.
    std::size_t deleteNodes(std::string_view text, bool dryRun);
    // The health check of a service manager's watchdog: true when the server lock could be
    // taken (and is given back at once) within wait.
    bool lockWithin(std::chrono::milliseconds wait) const;

    // Runs f(tree) under the server-wide lock; nodes appended inside are reported as nodeAdded.
    template <typename F>
    auto withTree(F&& f) {
        std::lock_guard lock(m_lock);
        return f(m_tree);
    }

    // --- the connection handlers (each connection's own thread) ---
    // The slot the client was given, or -1 when it was refused or closed before it named itself.
    int ServerConnect(const std::shared_ptr<LineConnection>& connection);
    // One turn of the client in that slot (as ServerConnect gave it).
    void ServerExecute(const std::shared_ptr<LineConnection>& connection, int slot);
    void ServerDisconnect(const std::shared_ptr<LineConnection>& connection);
    // The index of the slot holding the connection, or -1 after logging ": Error in finding thread!".
    // Call with the lock held.
    int gettalkbythread(const LineConnection* connection);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<LineConnection> connection;
        // The peer's address, as the per-address limit counts it.
        std::string address;
        bool done = false;
    };

    // Closes the listener and joins its thread; no connection is accepted afterwards.
    void stopAccepting();
    void acceptConnections();
    // Gives an accepted socket its limits and its own thread; a thread that cannot be started
    // refuses the connection.
    void serveAccepted(int socket);
    // Logs that the peer of a connection stopped acknowledging or answering, before it ends.
    void logTimedOut(const LineConnection* connection);
    void runConnection(const std::shared_ptr<LineConnection>& connection);
    void hangUpAll();
    void joinFinishedWorkers();
    // Adds a log line; the lock must be held.
    void log(const std::string& text);
    // As log, for a text whose control bytes are already shown as escapes (see visibleText).
    void logVisible(const std::string& text);
    // The first slot whose client is connected as nickname, or -1; the lock must be held.
    int slotOfClient(const std::string& nickname) const;
    std::shared_ptr<LineConnection> connectionOfClient(const std::string& nickname) const;
    // Frees a slot claimed by a connect handler that failed before it completed.
    void releaseClaim(int slot, const LineConnection* connection);
    // The address of the peer of an accepted connection; empty when it is not known.
    std::string peerAddressOf(const LineConnection* connection) const;
    // Claims the first free slot for a peer at address; -1 when every slot is taken or the
    // address holds its limit. The lock must be held.
    int claimSlot(const std::string& address);

    ServerEvents& m_events;
    mutable ServerLock m_lock;
    DialogTree m_tree;
    RandomGenerator m_random;
    TalkTable talktable;
    // A slot is taken from its claim by a connect handler until its disconnect handler frees it,
    // so two clients connecting at once never share a slot, and a client with an empty name
    // still holds its slot. A taken slot holds its peer's address (empty when not known).
    std::array<std::optional<std::string>, SlotCount> m_claims{};
    int m_perAddressLimit = 0;    // guarded by m_lock; 0: none
    std::uint64_t m_refused = 0;  // guarded by m_lock
    const std::string version = "0.1";
    std::string pendingquestion;
    int clientcount = 0;
    // What the bot may learn and who taught what, kept beside the tree by the store.
    LearningState m_learningState;
    TurnLearning m_turnLearning;
    ReplyEngine m_engine;
    PeerLimits m_peerLimits;  // guarded by m_workersLock
    // Held by stop(), start() and the destructor: the listener and its thread are never started,
    // closed or joined by two threads at once. Taken while no other lock is held.
    std::mutex m_stopLock;
    std::atomic<bool> m_listening{false};
    std::uint16_t m_port = 0;
    std::unique_ptr<TcpListener> m_listener;
    std::thread m_listenerThread;

    mutable std::mutex m_workersLock;
    std::condition_variable m_workerDone;
    std::list<Worker> m_workers;
    std::size_t m_accepted = 0;

    LearningControls m_learningControls;

    // Last: its autosave copies the tree and logs through the server until it is gone.
    TreeStore m_store;
};
