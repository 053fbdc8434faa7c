/*
 * Implements ServerEvents by adding each reported log line, client count and added node id to its
 * own list under one mutex, so core threads can report while the test thread reads copies, counts
 * or the last value.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serverevents.h"

// Records what the core reports to its window.
class RecordingEvents : public ServerEvents {
public:
    void logLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_logs.push_back(line);
    }
    void clientCount(int count) override {
        std::lock_guard lock(m_mutex);
        m_counts.push_back(count);
    }
    // The parent is ignored: tests only ask how many nodes were reported.
    void nodeAdded(NodeId id, std::optional<NodeId>) override {
        std::lock_guard lock(m_mutex);
        m_nodes.push_back(id);
    }

    std::vector<std::string> logs() const {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }
    // The number of log lines that end with the text (log lines begin with the time).
    int countLogs(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_logs.begin(), m_logs.end(),
                                              [&](const std::string& line) { return line.ends_with(text); }));
    }
    int lastCount() const {
        std::lock_guard lock(m_mutex);
        // Gives 0 before any count has been reported.
        return m_counts.empty() ? 0 : m_counts.back();
    }
    std::size_t nodesReported() const {
        std::lock_guard lock(m_mutex);
        return m_nodes.size();
    }

private:
    // Mutable so the const queries can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_logs;
    std::vector<int> m_counts;
    std::vector<NodeId> m_nodes;
};
