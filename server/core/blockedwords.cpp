#include "blockedwords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "asciicase.h"

namespace {

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls visit(word) for every word of the text, in order, until visit returns false.
template <typename Visit>
void forEachWord(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !isWordByte(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isWordByte(text[at])) {
            ++at;
        }
        if (at > start && !visit(text.substr(start, at - start))) {
            return;
        }
    }
}

void setKey(std::string& key, std::uint32_t node, std::string_view word) {
    key.resize(sizeof node + word.size());
    std::memcpy(key.data(), &node, sizeof node);
    for (std::size_t i = 0; i < word.size(); ++i) {
        key[sizeof node + i] = asciicase::fold(word[i]);
    }
}

}  // namespace

BlockedWords::BlockedWords() : m_ends(1, false) {}

std::string BlockedWords::canonical(std::string_view entry) {
    std::string out;
    forEachWord(entry, [&](std::string_view word) {
        if (!out.empty()) {
            out += ' ';
        }
        out += asciicase::folded(word);
        return true;
    });
    return out;
}

bool BlockedWords::add(std::string_view entry) {
    const std::string form = canonical(entry);
    if (form.empty()) {
        throw std::invalid_argument("\"" + std::string(entry) + "\" holds no word to block.");
    }
    std::string key;
    std::uint32_t node = 0;
    forEachWord(form, [&](std::string_view word) {
        setKey(key, node, word);
        const auto [edge, added] = m_edges.try_emplace(key, static_cast<std::uint32_t>(m_ends.size()));
        if (added) {
            m_ends.push_back(false);
        }
        node = edge->second;
        return true;
    });
    if (m_ends[node]) {
        return false;
    }
    m_ends[node] = true;
    m_entries.push_back(form);
    return true;
}

bool BlockedWords::remove(std::string_view entry) {
    const std::string form = canonical(entry);
    const auto found = std::find(m_entries.begin(), m_entries.end(), form);
    if (form.empty() || found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
    std::string key;
    std::uint32_t node = 0;
    forEachWord(form, [&](std::string_view word) {
        node = child(node, word, key);
        return true;
    });
    m_ends[node] = false;
    if (m_entries.empty()) {
        clear();
    }
    return true;
}

bool BlockedWords::contains(std::string_view entry) const {
    const std::string form = canonical(entry);
    return !form.empty() && std::find(m_entries.begin(), m_entries.end(), form) != m_entries.end();
}

void BlockedWords::clear() {
    m_entries.clear();
    m_edges.clear();
    m_ends.assign(1, false);
}

std::uint32_t BlockedWords::child(std::uint32_t node, std::string_view word, std::string& key) const {
    setKey(key, node, word);
    const auto edge = m_edges.find(key);
    return edge == m_edges.end() ? None : edge->second;
}

bool BlockedWords::blocks(std::string_view text) const {
    if (m_entries.empty()) {
        return false;
    }
    // Each word of the text may begin an entry: walk the trie from there over the words that
    // follow. Nearly every word fails at the root, so this is one lookup per word.
    std::string key;
    key.reserve(64);
    bool found = false;
    std::size_t at = 0;
    while (!found && at < text.size()) {
        while (at < text.size() && !isWordByte(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isWordByte(text[at])) {
            ++at;
        }
        if (at == start) {
            break;
        }
        std::uint32_t node = 0;
        forEachWord(text.substr(start), [&](std::string_view word) {
            node = child(node, word, key);
            if (node == None) {
                return false;
            }
            found = m_ends[node];
            return !found;
        });
    }
    return found;
}
