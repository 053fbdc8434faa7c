/*
 * Keeps the blocked entries as a trie of folded words and answers whether a text holds one.
 * canonical splits a text into runs of ASCII letters and digits and folds them. add walks or
 * creates one edge per word through addChild and marks the last node, and remove clears that mark.
 * blocks tries each word of a text as a start, filters it with the first-word bits, then follows
 * child edges over the words after it. The edges sit in one linear-probing table indexed by
 * edgeHash, and add, remove and clear drop the verdict blocks remembers.
 */
#include "blockedwords.h"

#include <algorithm>
#include <stdexcept>

#include "asciicase.h"

namespace {

// 65536 bits held in 1024 words of 64; mayStart and addChild pick a bit from hash bits 40 to 55,
// that is, the hash shifted right by 40 and taken modulo this size.
constexpr std::size_t FirstWordBits = 1 << 16;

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

// FNV-1a over the folded bytes of a word.
std::uint64_t wordHash(std::string_view word) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : word) {
        hash = (hash ^ static_cast<unsigned char>(asciicase::fold(c))) * 1099511628211ull;
    }
    return hash;
}

std::uint64_t edgeHash(std::uint32_t parent, std::uint64_t word) {
    std::uint64_t hash = word ^ (std::uint64_t{parent} * 0x9e3779b97f4a7c15ull);
    hash ^= hash >> 29;
    return hash * 0xbf58476d1ce4e5b9ull;
}

bool equalFolded(const std::string& folded, std::string_view word) {
    if (folded.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (folded[i] != asciicase::fold(word[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

BlockedWords::BlockedWords() {
    clear();
}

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

bool BlockedWords::mayStart(std::uint64_t hash) const {
    // A set bit means some entry may start with a word of this hash, and a clear bit means none
    // does. Only clear resets bits, so after a remove a bit can stay set and the root lookup
    // decides.
    const std::size_t bit = (hash >> 40) % FirstWordBits;
    return (m_firstWords[bit / 64] >> (bit % 64) & 1) != 0;
}

std::uint32_t BlockedWords::child(std::uint32_t parent, std::string_view word, std::uint64_t hash) const {
    const std::size_t mask = m_table.size() - 1;
    // The mask works because the table size is a power of two: clear sets 16 and growTable doubles
    // it. Probing must meet an empty slot, since addChild keeps the table at most half full. A
    // matching hash is not trusted alone; the folded word is compared too.
    for (std::size_t at = edgeHash(parent, hash) & mask;; at = (at + 1) & mask) {
        const std::uint32_t node = m_table[at];
        if (node == None) {
            return None;
        }
        const Node& candidate = m_nodes[node];
        if (candidate.parent == parent && candidate.hash == hash && equalFolded(candidate.word, word)) {
            return node;
        }
    }
}

std::uint32_t BlockedWords::addChild(std::uint32_t parent, std::string_view word, std::uint64_t hash) {
    if (const std::uint32_t found = child(parent, word, hash); found != None) {
        return found;
    }
    // The table grows before inserting, so with 16 slots and 8 nodes (the root and 7 edges) the
    // next edge gives (8+1)*2 = 18 > 16 and doubles the table to 32.
    if ((m_nodes.size() + 1) * 2 > m_table.size()) {
        growTable();
    }
    const auto node = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back({parent, false, hash, asciicase::folded(word)});
    const std::size_t mask = m_table.size() - 1;
    std::size_t at = edgeHash(parent, hash) & mask;
    while (m_table[at] != None) {
        at = (at + 1) & mask;
    }
    m_table[at] = node;
    if (parent == 0) {
        const std::size_t bit = (hash >> 40) % FirstWordBits;
        m_firstWords[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    return node;
}

void BlockedWords::growTable() {
    m_table.assign(m_table.size() * 2, None);
    const std::size_t mask = m_table.size() - 1;
    // Every node but the root is an edge, including those of removed entries, so each is placed
    // again under the new mask.
    for (std::uint32_t node = 1; node < m_nodes.size(); ++node) {
        std::size_t at = edgeHash(m_nodes[node].parent, m_nodes[node].hash) & mask;
        while (m_table[at] != None) {
            at = (at + 1) & mask;
        }
        m_table[at] = node;
    }
}

bool BlockedWords::add(std::string_view entry) {
    const std::string form = canonical(entry);
    if (form.empty()) {
        throw std::invalid_argument("\"" + std::string(entry) + "\" holds no word to block.");
    }
    std::uint32_t node = 0;
    forEachWord(form, [&](std::string_view word) {
        node = addChild(node, word, wordHash(word));
        return true;
    });
    // The path may already exist as a prefix of a longer entry; only an existing end mark makes
    // this a duplicate.
    if (m_nodes[node].ends) {
        return false;
    }
    m_nodes[node].ends = true;
    m_entries.push_back(form);
    m_remembers = false;
    return true;
}

bool BlockedWords::remove(std::string_view entry) {
    const std::string form = canonical(entry);
    const auto found = std::find(m_entries.begin(), m_entries.end(), form);
    if (form.empty() || found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
    std::uint32_t node = 0;
    forEachWord(form, [&](std::string_view word) {
        // Every word has an edge here, because the entry was found in m_entries and nodes are
        // dropped only by clear.
        node = child(node, word, wordHash(word));
        return true;
    });
    m_nodes[node].ends = false;
    m_remembers = false;
    // With no entry left, the whole trie is rebuilt empty, which frees the nodes of removed
    // entries and resets the first-word bits.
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
    m_remembers = false;
    m_entries.clear();
    m_nodes.assign(1, Node{});
    m_table.assign(16, None);
    m_firstWords.assign(FirstWordBits / 64, 0);
}

bool BlockedWords::blocks(std::string_view text) const {
    if (m_entries.empty()) {
        return false;
    }
    // The cache compares raw text, so a text that differs only in case or separators is checked
    // again.
    if (m_remembers && text == m_lastText) {
        return m_lastBlocked;
    }
    // Each word of the text may begin an entry: walk the trie from there over the words that
    // follow. Nearly every word is no entry's first word, which its bit tells at once.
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
        const std::string_view first = text.substr(start, at - start);
        const std::uint64_t hash = wordHash(first);
        if (!mayStart(hash)) {
            continue;
        }
        std::uint32_t node = child(0, first, hash);
        if (node == None) {
            continue;
        }
        found = m_nodes[node].ends;
        // The walk goes on from the first word's node and stops at the first missing edge or end
        // mark. The outer loop then tries the next word as a start. With the entry "big bad", the
        // text "big big bad" fails from the first big, which has no edge to big, and matches from
        // the second.
        forEachWord(text.substr(at), [&](std::string_view word) {
            if (found) {
                return false;
            }
            node = child(node, word, wordHash(word));
            if (node == None) {
                return false;
            }
            found = m_nodes[node].ends;
            return !found;
        });
    }
    m_lastText.assign(text);
    m_lastBlocked = found;
    m_remembers = true;
    return found;
}
