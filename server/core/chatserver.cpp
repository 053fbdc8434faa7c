/*
 * Runs the chat server: a listener thread accepts sockets, and each socket gets a worker thread.
 * That thread claims a slot, reads the client's name, runs turns through the engine until the
 * connection ends, then frees the slot. m_lock guards the talk table, the slot claims, the tree,
 * the log lines and the refusal count, while m_workersLock guards the worker list, the peer limits
 * and the accepted count. Finished workers stay listed until start, serveAccepted, stop or the
 * destructor joins them. m_stopLock lets only one start, stop or destruction run at a time.
 */
#include "chatserver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "chatlines.h"
#include "dialogqueries.h"
#include "lineerrors.h"
#include "peeraddress.h"
#include "peersocket.h"
#include "threadpriority.h"
#include "timetext.h"
#include "visibletext.h"

namespace {

constexpr int ListenBacklog = 15;
static_assert(MaxTextLength == chatlines::MaxSayTextLength, "every stored text fits one say line");
// How long stop waits for every worker to finish before giving up and returning false.
constexpr auto StopTimeout = std::chrono::milliseconds(5000);

// "60 seconds", or milliseconds for a limit that is not a whole number of seconds.
std::string durationText(int ms) {
    // For example, 60000 gives "60 seconds" and 2500 gives "2500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// The kick line, written only if the socket takes it at once, so the caller never waits on the
// peer; a client that cannot take it is hung up instead.
void writeKick(LineConnection& connection) {
    if (!connection.TryWriteLine(std::string(chatlines::KickLine))) {
        connection.HangUp();
    }
}

}  // namespace

ChatServer::ChatServer(ServerEvents& events, std::uint64_t seed)
    : m_events(events),
      m_random(seed),
      m_turnLearning(m_learningState, [this](const std::string& text) { log(text); }),
      m_engine(
          {m_lock, talktable, pendingquestion, clientcount, m_tree, m_random,
           [this](const std::string& text) { logVisible(text); },
           [this](const LineConnection* connection) { return gettalkbythread(connection); }, m_turnLearning,
           [this](int slot) { return m_claims[static_cast<std::size_t>(slot)].value_or(std::string()); }}),
      m_learningControls(
          m_lock, m_tree, m_learningState, m_store, [this](const std::string& text) { log(text); },
          [this](const std::vector<NodeId>& roots) {
              for (const NodeId root : roots) {
                  m_events.nodeRemoved(root);
              }
          }),
      m_store(m_tree, m_lock, [this](const std::string& text) { addLogLine(text); }) {
    threadpriority::prepare();
    // The learning's state lives beside the tree, and each of its changes goes to the journal.
    for (SidecarPart* part : std::initializer_list<SidecarPart*>{
             &m_learningState.settings, &m_learningState.teachers, &m_learningState.askCounts}) {
        m_store.addPart(*part);
    }
    m_learningState.settings.attach(m_store);
    m_learningState.teachers.attach(m_store);
    m_learningState.askCounts.attach(m_store);
    // Loading fills the tree without the observer, so only nodes added later are reported.
    m_tree.setAppendObserver([this](const DialogTree& tree, std::size_t index, std::optional<NodeId> parent) {
        m_events.nodeAdded(tree.id(index), parent);
    });
}

ChatServer::~ChatServer() {
    // Autosave is stopped before the connections go. Workers are taken out under m_workersLock and
    // joined outside it, because each worker takes that lock last to mark itself done; unlike
    // stop, this waits without a time limit.
    m_store.stopAutosave();
    std::lock_guard stopping(m_stopLock);
    stopAccepting();
    hangUpAll();
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_workersLock);
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void ChatServer::start(std::uint16_t port) {
    // A start while a stop is still running begins once that stop is over.
    std::lock_guard stopping(m_stopLock);
    // Reaps workers left done by an earlier run before a new listener starts.
    joinFinishedWorkers();
    auto listener = std::make_unique<TcpListener>();
    try {
        listener->open(port, ListenBacklog);
    } catch (const TransportError& error) {
        // Only a port in use gets its own message; any other transport error is rethrown with its
        // own text.
        if (error.code() == SocketErrorCode::AddressInUse) {
            throw std::runtime_error("Could not bind socket. Address and port are already in use.");
        }
        throw std::runtime_error(error.what());
    }
    // The members change only after open has succeeded, so a failed start leaves m_listener and
    // m_listening as they were.
    m_port = listener->port();
    m_listener = std::move(listener);
    m_listening = true;
    // The connection threads are started by this one and take its priority: the normal one,
    // whatever the window thread that called start() has done to its own.
    m_listenerThread = threadpriority::start([this] {
        threadpriority::preferShortTurns();
        acceptConnections();
    });
}

void ChatServer::stopAccepting() {
    if (m_listener) {
        // The listener is closed before the join so that acceptConnections, which runs until
        // accept gives a negative socket, can end. It is reset only after the join, since the
        // listener thread uses it until then.
        m_listener->close();
    }
    if (m_listenerThread.joinable()) {
        m_listenerThread.join();
    }
    m_listener.reset();
}

bool ChatServer::stop() {
    // One stop at a time: a second caller (a signal while Stop waits) waits for the first, and
    // then only repeats what is left, which is nothing once the first has succeeded.
    std::lock_guard stopping(m_stopLock);
    stopAccepting();
    hangUpAll();

    std::list<Worker> finished;
    {
        std::unique_lock lock(m_workersLock);
        // wait_for releases m_workersLock while it waits, so workers can mark themselves done; the
        // predicate is checked again at each notify they send.
        const bool allDone = m_workerDone.wait_for(lock, StopTimeout, [this] {
            return std::all_of(m_workers.begin(), m_workers.end(),
                               [](const Worker& worker) { return worker.done; });
        });
        if (!allDone) {
            // On timeout the workers stay listed and m_listening stays true; a later stop hangs up
            // what is left and waits again.
            return false;
        }
        finished.swap(m_workers);
    }
    for (Worker& worker : finished) {
        worker.thread.join();
    }
    m_listening = false;
    return true;
}

bool ChatServer::shutdown() {
    // The engine's waits are cut before stop, whose wait for the workers is limited to
    // StopTimeout.
    m_engine.cutWaits();
    return stop();
}

bool ChatServer::isListening() const {
    return m_listening;
}

std::uint16_t ChatServer::port() const {
    return m_port;
}

void ChatServer::setPeerLimits(const PeerLimits& limits) {
    std::lock_guard lock(m_workersLock);
    m_peerLimits = limits;
}

void ChatServer::setAnswerWait(int seconds) {
    m_engine.setAnswerWait(seconds);
}

int ChatServer::answerWait() const {
    return m_engine.answerWait();
}

void ChatServer::setPerAddressLimit(int n) {
    // 0 means no limit per address, since claimSlot applies the limit only when it is above zero.
    if (n < 0 || n > SlotCount) {
        throw std::out_of_range("The per-address limit must be from 0 to " + std::to_string(SlotCount) + ".");
    }
    std::lock_guard lock(m_lock);
    m_perAddressLimit = n;
}

void ChatServer::setBeforePassOnDraw(std::function<void()> hook) {
    m_engine.setBeforeDraw(std::move(hook));
}

void ChatServer::addLogLine(const std::string& text) {
    std::lock_guard lock(m_lock);
    // log takes no lock itself and is called by code already holding m_lock; this is the entry for
    // callers that do not hold it.
    log(text);
}

void ChatServer::log(const std::string& text) {
    // Log lines carry peers' texts (nicknames, sentences); their control bytes are shown as
    // escapes so one event stays one line wherever the log is shown.
    logVisible(visibleText(text));
}

void ChatServer::logVisible(const std::string& text) {
    m_events.logLine(timeText() + text);
}

std::vector<std::string> ChatServer::nicknames() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    names.reserve(SlotCount);
    for (const TTalk& talk : talktable) {
        names.push_back(talk.nickname);
    }
    return names;
}

std::vector<std::string> ChatServer::history(int slot) const {
    std::lock_guard lock(m_lock);
    return talktable.at(slot).history;
}

std::shared_ptr<LineConnection> ChatServer::connectionOf(int slot) const {
    std::lock_guard lock(m_lock);
    return talktable.at(slot).connection;
}

int ChatServer::clientCount() const {
    std::lock_guard lock(m_lock);
    return clientcount;
}

std::size_t ChatServer::connectionThreads() const {
    std::lock_guard lock(m_workersLock);
    // Finished workers stay listed until joined, so only those not yet done are counted.
    return static_cast<std::size_t>(
        std::count_if(m_workers.begin(), m_workers.end(), [](const Worker& worker) { return !worker.done; }));
}

std::size_t ChatServer::acceptedConnections() const {
    std::lock_guard lock(m_workersLock);
    return m_accepted;
}

std::string ChatServer::pendingQuestion() const {
    std::lock_guard lock(m_lock);
    return pendingquestion;
}

void ChatServer::acceptConnections() {
    for (;;) {
        try {
            const int socket = m_listener->accept();
            if (socket < 0) {
                return;
            }
            serveAccepted(socket);
        } catch (const std::exception& error) {
            // Nothing may end the process from here; the listener goes on after a pause, so a
            // lasting failure does not flood the log.
            addLogLine(std::string(": The listener failed: ") + error.what());
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } catch (...) {
            addLogLine(": The listener failed.");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void ChatServer::serveAccepted(int socket) {
    auto connection = std::make_shared<LineConnection>(socket);
    connection->DetectTelnet = true;
    // Each accept reaps finished workers, so the list does not keep growing with ended
    // connections.
    joinFinishedWorkers();
    {
        std::lock_guard lock(m_workersLock);
        // The limits are read under the same lock that setPeerLimits writes them under.
        connection->WriteDeadline = m_peerLimits.writeDeadline;
        peersocket::setKeepAlive(socket, m_peerLimits.keepAliveIdle);
        // Counted before the thread starts, so a connection refused because its thread could not
        // start counts here and in m_refused.
        ++m_accepted;
        // The entry exists before its thread runs, so peerAddressOf finds the address and
        // runConnection finds the entry to mark done. If the thread cannot start, the entry is
        // taken out again.
        Worker& worker = m_workers.emplace_back();
        worker.connection = connection;
        worker.address = peerAddressKey(socket);
        try {
            worker.thread = std::thread([this, connection] { runConnection(connection); });
            return;
        } catch (...) {
            m_workers.pop_back();
        }
    }
    // Reached only when the thread could not be started.
    connection->HangUp();
    std::lock_guard lock(m_lock);
    ++m_refused;
    log(": Could not start a thread for a new connection; it was refused.");
}

void ChatServer::runConnection(const std::shared_ptr<LineConnection>& connection) {
    // A connection thread answers a line in microseconds and sleeps again: it asks for short
    // turns, so it gets the processor soon after its client's line arrives.
    threadpriority::preferShortTurns();
    try {
        bool connected = true;
        int slot = -1;
        try {
            // ServerConnect releases its claim before rethrowing, so a failure here only leaves
            // the connection to be hung up.
            slot = ServerConnect(connection);
        } catch (const std::exception&) {
            connected = false;
        }
        if (connected) {
            // A connection that got no slot was refused or closed already.
            while (slot >= 0 && connection->IsConnected()) {
                try {
                    ServerExecute(connection, slot);
                } catch (const ConnectionClosed&) {
                } catch (const TransportError& error) {
                    if (error.code() == SocketErrorCode::TimedOut) {
                        // The kernel gave up on the peer: output unacknowledged past the write
                        // deadline, or keepalive probes unanswered.
                        logTimedOut(connection.get());
                        connection->HangUp();
                    } else if (error.code() == SocketErrorCode::ConnectionAborted ||
                               error.code() == SocketErrorCode::ConnectionReset) {
                        connection->HangUp();
                    }
                } catch (const std::exception&) {
                    // Any other failure ends the turns, and ServerDisconnect below frees the slot.
                    break;
                }
            }
            ServerDisconnect(connection);
        }
        connection->HangUp();
    } catch (...) {
        // A connection thread must never end the process; its slot has been freed above or is
        // freed by its disconnect handler.
    }
    std::lock_guard lock(m_workersLock);
    // The worker is marked done as the thread's last step, so joining a done worker waits only for
    // this short tail; the notify wakes a stop waiting on m_workerDone.
    for (Worker& worker : m_workers) {
        if (worker.connection == connection) {
            worker.done = true;
        }
    }
    m_workerDone.notify_all();
}

void ChatServer::logTimedOut(const LineConnection* connection) {
    std::lock_guard lock(m_lock);
    // Nothing is logged when no slot holds this connection any more.
    for (const TTalk& talk : talktable) {
        if (talk.connection.get() == connection) {
            log(": " + talk.nickname + " stopped responding.");
            return;
        }
    }
}

void ChatServer::hangUpAll() {
    // The connections are copied under m_workersLock and hung up after it is released, so HangUp
    // does not run under the lock and each connection stays alive through its shared pointer.
    std::vector<std::shared_ptr<LineConnection>> connections;
    {
        std::lock_guard lock(m_workersLock);
        for (const Worker& worker : m_workers) {
            if (!worker.done) {
                connections.push_back(worker.connection);
            }
        }
    }
    for (const auto& connection : connections) {
        connection->HangUp();
    }
}

void ChatServer::joinFinishedWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_workersLock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // next is taken before the splice, which moves it into finished and would otherwise
            // send the loop through the wrong list.
            const auto next = std::next(it);
            if (it->done) {
                finished.splice(finished.end(), m_workers, it);
            }
            it = next;
        }
    }
    // Joined outside m_workersLock, because a worker still takes that lock to mark itself done.
    for (Worker& worker : finished) {
        worker.thread.join();
    }
}

std::string ChatServer::peerAddressOf(const LineConnection* connection) const {
    std::lock_guard lock(m_workersLock);
    for (const Worker& worker : m_workers) {
        if (worker.connection.get() == connection) {
            return worker.address;
        }
    }
    // Empty when the connection has no worker entry; claimSlot then applies no per-address limit.
    return {};
}

int ChatServer::claimSlot(const std::string& address) {
    // m_lock must be held. With a limit of 2, an address already holding slots 0 and 3 is refused
    // even when slot 1 is free; otherwise the lowest free slot is taken.
    if (m_perAddressLimit > 0 && !address.empty() &&
        std::count(m_claims.begin(), m_claims.end(), address) >= m_perAddressLimit) {
        return -1;
    }
    for (int i = 0; i < SlotCount; ++i) {
        if (!m_claims[i]) {
            m_claims[i] = address;
            return i;
        }
    }
    return -1;
}

int ChatServer::ServerConnect(const std::shared_ptr<LineConnection>& connection) {
    const std::string address = peerAddressOf(connection.get());
    int slot = -1;
    {
        std::lock_guard lock(m_lock);
        slot = claimSlot(address);
        if (slot < 0) {
            ++m_refused;
            log(": Too many connections!");
        }
    }
    if (slot < 0) {
        // Written outside m_lock, so a slow client does not hold up the others.
        connection->WriteLine(std::string(chatlines::RefusalLine));
        connection->HangUp();
        return -1;
    }

    try {
        int nameTimeoutMs = 0;
        {
            std::lock_guard lock(m_workersLock);
            nameTimeoutMs = static_cast<int>(m_peerLimits.nameTimeout.count());
        }
        // The slot is held while the name is awaited, but not for longer than the name timeout.
        const std::optional<std::string> name = connection->ReadLineWithin(nameTimeoutMs);
        if (!name) {
            // The slot is released before the hang-up; the log line goes through addLogLine
            // because m_lock is not held here.
            releaseClaim(slot, connection.get());
            connection->HangUp();
            addLogLine(": A connection sent no name line within " + durationText(nameTimeoutMs) +
                       " and was closed.");
            return -1;
        }
        const std::string& nickname = *name;
        {
            std::lock_guard lock(m_lock);
            TTalk& talk = talktable[slot];
            talk.nickname = nickname;
            log(": " + nickname + " connected!");
            // Setting the connection makes the slot visible to clients, gettalkbythread and
            // ServerDisconnect.
            talk.connection = connection;
            talk.since = std::chrono::system_clock::now();
            talk.history.push_back(timeText() + ": " + talk.nickname + " connected");
        }
        connection->WriteLine(chatlines::welcomeLine(version));
        std::string greeting;
        {
            std::lock_guard lock(m_lock);
            // The greeting draws on the tree and the shared random source, so it is made under
            // m_lock but written outside it.
            greeting = m_turnLearning.greeting(m_tree, m_random);
        }
        connection->WriteLine(chatlines::fittingSayLine(greeting));
        std::lock_guard lock(m_lock);
        // The client is counted only after its greeting went out; a failure before this is undone
        // by the catch below, which frees the slot.
        ++clientcount;
        m_events.clientCount(clientcount);
    } catch (...) {
        releaseClaim(slot, connection.get());
        throw;
    }
    return slot;
}

void ChatServer::releaseClaim(int slot, const LineConnection* connection) {
    std::lock_guard lock(m_lock);
    TTalk& talk = talktable[slot];
    // The slot is reset only while it is empty or still this connection's, so a release does not
    // wipe a slot another connection holds.
    if (talk.connection == nullptr || talk.connection.get() == connection) {
        talk = TTalk{};
        m_claims[slot].reset();
    }
}

void ChatServer::ServerExecute(const std::shared_ptr<LineConnection>& connection, int slot) {
    m_engine.turn(connection, slot);
}

void ChatServer::ServerDisconnect(const std::shared_ptr<LineConnection>& connection) {
    std::lock_guard lock(m_lock);
    for (int i = 0; i < SlotCount; ++i) {
        TTalk& talk = talktable[i];
        // Only a slot that had this connection decrements clientcount, which ServerConnect raised
        // after setting the connection; since is left for ServerConnect to set again.
        if (talk.connection == connection) {
            log(": " + talk.nickname + " disconnected!");
            talk.nickname.clear();
            talk.lastresponse.clear();
            talk.connection.reset();
            talk.history.clear();
            talk.lines = 0;
            m_claims[i].reset();
            --clientcount;
            m_events.clientCount(clientcount);
            return;
        }
    }
}

int ChatServer::gettalkbythread(const LineConnection* connection) {
    for (int i = 0; i < SlotCount; ++i) {
        if (talktable[i].connection.get() == connection) {
            return i;
        }
    }
    // Returns -1 with an error line when no slot holds this connection.
    log(": Error in finding thread!");
    return -1;
}

ChatServer::Overview ChatServer::overview() const {
    std::lock_guard lock(m_lock);
    // All values are taken under one hold of m_lock, so they agree with each other.
    Overview overview;
    overview.listening = m_listening;
    overview.port = m_port;
    overview.clients = clientcount;
    overview.nodes = m_tree.count();
    overview.questions = m_tree.questions().questionCount();
    return overview;
}

ServerCounters ChatServer::counters() const {
    ServerCounters counters;
    {
        std::lock_guard lock(m_lock);
        counters = m_engine.counters();
        counters.refused = m_refused;
    }
    // The accepted count is read under m_workersLock after m_lock is released, so the two locks
    // are not held together here.
    counters.connections = acceptedConnections();
    return counters;
}

std::vector<ChatServer::ClientInfo> ChatServer::clients() const {
    std::lock_guard lock(m_lock);
    std::vector<ClientInfo> clients;
    for (int slot = 0; slot < SlotCount; ++slot) {
        const TTalk& talk = talktable[slot];
        // Only slots with a connection are listed; a slot still waiting for its name has a claim
        // but no connection and is left out.
        if (talk.connection) {
            clients.push_back({slot, talk.nickname, m_claims[slot].value_or(""), talk.since, talk.lines});
        }
    }
    return clients;
}

int ChatServer::slotOfClient(const std::string& nickname) const {
    for (int slot = 0; slot < SlotCount; ++slot) {
        // m_lock must be held; with duplicate nicknames the lowest slot wins.
        if (talktable[slot].connection && talktable[slot].nickname == nickname) {
            return slot;
        }
    }
    return -1;
}

std::optional<std::vector<std::string>> ChatServer::historyOf(const std::string& nickname) const {
    std::lock_guard lock(m_lock);
    const int slot = slotOfClient(nickname);
    if (slot < 0) {
        return std::nullopt;
    }
    return talktable[slot].history;
}

bool ChatServer::kickSlot(int slot) {
    const std::shared_ptr<LineConnection> connection = connectionOf(slot);
    if (!connection) {
        return false;
    }
    // connectionOf has already released m_lock, so writing the kick line does not hold it.
    writeKick(*connection);
    return true;
}

// The connection of the client with that nickname, or none; m_lock must be held.
std::shared_ptr<LineConnection> ChatServer::connectionOfClient(const std::string& nickname) const {
    const int slot = slotOfClient(nickname);
    return slot < 0 ? nullptr : talktable[slot].connection;
}

bool ChatServer::kickClient(const std::string& nickname) {
    std::shared_ptr<LineConnection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = connectionOfClient(nickname);
    }
    if (!connection) {
        return false;
    }
    writeKick(*connection);
    return true;
}

bool ChatServer::disconnectClient(const std::string& nickname) {
    std::shared_ptr<LineConnection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = connectionOfClient(nickname);
        if (connection) {
            log(": The operator disconnected " + nickname + ".");
        }
    }
    if (!connection) {
        return false;
    }
    connection->HangUp();
    return true;
}

std::vector<FoundNode> ChatServer::findNodes(std::string_view needle, std::size_t limit) {
    return findAll(
        [this](const std::function<void(DialogTree&)>& piece) {
            std::lock_guard lock(m_lock);
            piece(m_tree);
        },
        needle, limit);
}

std::size_t ChatServer::deleteNodes(std::string_view text, bool dryRun) {
    const std::vector<NodeId> candidates = nodesWithText(
        [this](const std::function<void(DialogTree&)>& piece) {
            std::lock_guard lock(m_lock);
            piece(m_tree);
        },
        text);
    // The candidates were gathered in locked pieces; the removal runs under one hold of m_lock,
    // and a dry run is not logged.
    std::lock_guard lock(m_lock);
    const std::size_t removed =
        removeWithText(m_tree, candidates, text, dryRun, [this](NodeId id) { m_events.nodeRemoved(id); });
    if (!dryRun && removed > 0) {
        log(": The operator deleted " + std::to_string(removed) + (removed == 1 ? " node" : " nodes") +
            " with the text \"" + std::string(text) + "\".");
    }
    return removed;
}

bool ChatServer::lockWithin(std::chrono::milliseconds wait) const {
    // Polls try_lock every 5 ms until the deadline and releases the lock at once, so the answer
    // only tells whether it could be had; a zero wait makes one try.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (m_lock.try_lock()) {
            m_lock.unlock();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
