#pragma once

// The load of the chat server benchmarks: clients over loopback that send say lines, paced or flat
// out, and check every reply (one per line, in order, each a known sentence), and the echo floor
// the server is measured against: a plain echo server of the same thread-per-connection shape that
// does the same bookkeeping per line (append one node to a tree of the same size and scan it under
// one lock).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dialogtree.h"
#include "tcplistener.h"

namespace loopback {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string sentence(std::size_t k) {
    return "sentence " + std::to_string(k);
}

// Root, then `questions` questions, each answered by the next three questions' texts, so every
// reply of the bot is itself a sentence with answers.
inline std::size_t buildTree(DialogTree& tree, std::size_t questions) {
    const auto root = tree.appendChild(std::nullopt, "Root");
    for (std::size_t k = 0; k < questions; ++k) {
        const auto question = tree.appendChild(root, sentence(k));
        for (std::size_t a = 1; a <= 3; ++a) {
            tree.appendChild(question, sentence((k + a) % questions));
        }
    }
    return tree.count();
}

// The floor: accepts like the server, greets like the server, and answers every line with the
// line itself after appending a node and scanning the tree under one lock. With scanTree off it
// takes the lock and does nothing under it: the plain echo a turn whose cost does not grow with
// the tree is held to.
class EchoFloor {
public:
    explicit EchoFloor(std::size_t questions, bool scanTree = true) : m_scanTree(scanTree) {
        m_nodes.push_back({0, "Root"});
        for (std::size_t k = 0; k < questions; ++k) {
            m_nodes.push_back({1, sentence(k)});
            for (std::size_t a = 1; a <= 3; ++a) {
                m_nodes.push_back({2, sentence((k + a) % questions)});
            }
        }
        m_listener.open(0, 15);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~EchoFloor() {
        m_listener.close();
        m_acceptor.join();
        {
            std::lock_guard lock(m_threadsLock);
            for (const int fd : m_fds) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (auto& thread : m_threads) {
            thread.join();
        }
    }
    std::uint16_t port() const { return m_listener.port(); }
    std::size_t nodes() {
        std::lock_guard lock(m_treeLock);
        return m_nodes.size();
    }

private:
    struct Node {
        std::uint32_t level;
        std::string text;
    };

    void acceptLoop() {
        for (;;) {
            const int fd = m_listener.accept();
            if (fd < 0) {
                return;
            }
            std::lock_guard lock(m_threadsLock);
            m_fds.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[32768];
        bool named = false;
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t lf; (lf = buffer.find('\n', start)) != std::string::npos; start = lf + 1) {
                std::string line = buffer.substr(start, lf - start);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                if (!named) {
                    named = true;
                    sendAll(fd, "Welcome to Parleyvane (Version 0.1\r\nsay:\r\n");
                    continue;
                }
                std::size_t matches = 0;
                {
                    std::lock_guard lock(m_treeLock);
                    if (m_scanTree) {
                        m_nodes.push_back({2, line.substr(4)});
                        for (const Node& node : m_nodes) {
                            matches += node.level == 1 && node.text.size() == line.size() - 4;
                        }
                    }
                }
                m_sink += matches;
                sendAll(fd, line + "\r\n");
            }
            buffer.erase(0, start);
        }
        ::close(fd);
    }

    TcpListener m_listener;
    std::thread m_acceptor;
    std::mutex m_threadsLock;
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds;
    std::mutex m_treeLock;
    std::vector<Node> m_nodes;
    bool m_scanTree;
    std::atomic<std::size_t> m_sink{0};
};

// One client connection with blocking line I/O.
class Client {
public:
    explicit Client(std::uint16_t port) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            timeval timeout{10, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            ::close(m_fd);
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("cannot connect");
    }
    ~Client() { ::close(m_fd); }

    void send(const std::string& text) {
        const std::string bytes = text + "\r\n";
        if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("send failed");
        }
    }

    std::string readLine() {
        for (;;) {
            const auto lf = m_buffer.find('\n', m_start);
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(m_start, lf - m_start);
                m_start = lf + 1;
                if (m_start == m_buffer.size()) {
                    m_buffer.clear();
                    m_start = 0;
                }
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                throw std::runtime_error("connection lost or reply missing");
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
    std::size_t m_start = 0;
};

struct RunResult {
    std::vector<double> latenciesUs;
    std::size_t lines = 0;
    double seconds = 0;
    double linesPerSecond() const { return static_cast<double>(lines) / seconds; }
    // Adds the lines and round trips of another client that ran over the same time.
    void addClient(const RunResult& client) {
        lines += client.lines;
        latenciesUs.insert(latenciesUs.end(), client.latenciesUs.begin(), client.latenciesUs.end());
    }
    double percentile(double p) {
        std::sort(latenciesUs.begin(), latenciesUs.end());
        return latenciesUs[static_cast<std::size_t>(p * static_cast<double>(latenciesUs.size() - 1))];
    }
};

// `clients` clients connected to the port, each past its greeting. drive() has each send a say
// line, wait for its reply, check it and send the reply's sentence next. The connections and each
// client's next line last from one drive to the next, so runs against two servers can take turns.
class Load {
public:
    Load(std::uint16_t port, int clients, std::size_t questions, bool echo) : m_echo(echo) {
        for (int c = 0; c < clients; ++c) {
            m_connections.push_back(std::make_unique<Client>(port));
            m_connections.back()->send("bench " + std::to_string(c));
            m_connections.back()->readLine();
            m_connections.back()->readLine();
            m_next.push_back("say:" + sentence(static_cast<std::size_t>(c) % questions));
        }
        for (std::size_t k = 0; k < questions; ++k) {
            m_known.insert("say:" + sentence(k));
        }
    }

    // paceHz = 0 runs flat out; rounds bound each client's lines and duration bounds the whole run.
    RunResult drive(double paceHz, std::size_t rounds, std::chrono::milliseconds duration) {
        const auto clients = m_connections.size();
        std::vector<RunResult> results(clients);
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        const auto start = Clock::now() + 20ms;
        const auto end = start + duration;
        for (std::size_t c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                Client& client = *m_connections[c];
                RunResult& result = results[c];
                std::string& next = m_next[c];
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(paceHz > 0 ? c * 97 % 10000 : 0));
                auto due = Clock::now();
                try {
                    for (std::size_t round = 0; round < rounds && Clock::now() < end; ++round) {
                        if (paceHz > 0) {
                            std::this_thread::sleep_until(due);
                            due += std::chrono::microseconds(static_cast<long>(1e6 / paceHz));
                        }
                        const auto sent = Clock::now();
                        client.send(next);
                        const std::string reply = client.readLine();
                        result.latenciesUs.push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                        if (m_echo ? reply != next : !m_known.contains(reply)) {
                            throw std::runtime_error("unexpected reply: " + reply);
                        }
                        ++result.lines;
                        next = reply;
                    }
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "client %zu: %s\n", c, error.what());
                    failed = true;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        if (failed) {
            throw std::runtime_error("a line was lost, reordered or answered wrongly");
        }
        RunResult total;
        total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (const RunResult& result : results) {
            total.addClient(result);
        }
        return total;
    }

private:
    std::vector<std::unique_ptr<Client>> m_connections;
    std::vector<std::string> m_next;
    std::unordered_set<std::string> m_known;
    bool m_echo;
};

// Runs `clients` fresh clients against the port once (see Load::drive).
inline RunResult run(std::uint16_t port, int clients, std::size_t questions, double paceHz,
                     std::size_t rounds, std::chrono::milliseconds duration, bool echo) {
    return Load(port, clients, questions, echo).drive(paceHz, rounds, duration);
}

struct Target {
    std::size_t questions;
    std::size_t extraNodes = 0;
};

inline RunResult runFloor(const Target& target, int clients, double paceHz, std::size_t rounds,
                          std::chrono::milliseconds duration) {
    EchoFloor floor(target.questions);
    return run(floor.port(), clients, target.questions, paceHz, rounds, duration, true);
}

inline void printLatency(const char* name, RunResult server, RunResult floor, double p50Limit,
                         double p99Limit) {
    const double s50 = server.percentile(0.50), f50 = floor.percentile(0.50);
    const double s99 = server.percentile(0.99), f99 = floor.percentile(0.99);
    std::printf("%-44s p50 %8.1f us  floor %8.1f us  ratio %5.2f (limit %.1f)\n", name, s50, f50, s50 / f50,
                p50Limit);
    std::printf("%-44s p99 %8.1f us  floor %8.1f us  ratio %5.2f (limit %.1f)   lines %zu / %zu\n", "", s99,
                f99, s99 / f99, p99Limit, server.lines, floor.lines);
}

inline void printThroughput(const char* name, const RunResult& server, const RunResult& floor,
                            double minimum) {
    std::printf("%-44s %9.0f lines/s  floor %9.0f lines/s  ratio %5.2f (at least %.2f)\n", name,
                server.linesPerSecond(), floor.linesPerSecond(),
                server.linesPerSecond() / floor.linesPerSecond(), minimum);
}

}  // namespace loopback
