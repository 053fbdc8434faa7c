#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The words and phrases the bot must neither learn nor say, matched case-blind (ASCII) on word
// boundaries. A word is a run of ASCII letters and digits; everything else (a space, an
// underscore, punctuation, any byte above 127) separates words. An entry is one or more words,
// and a phrase matches its words in order with any separators between them: "ass" is found in
// "you ass!" and "my_ass_hurts" but not in "class".
//
// The entries form a trie over folded words. Its edges live in one open-addressing table keyed
// by a hash of the parent node and the word, and a bit per hash of the entries' first words
// answers most words of a text at once, so a check costs a hash of each word of the text and
// little more, however many entries there are. Not thread-safe, not even a check: the server
// lock guards it.
class BlockedWords {
public:
    BlockedWords();

    // The form an entry is kept and shown in: its words in lower case, one space between them.
    // Empty when the text holds no word (it could never match).
    static std::string canonical(std::string_view entry);

    // Adds an entry (in canonical form); false when it is there already. Throws
    // std::invalid_argument for an entry without a word.
    bool add(std::string_view entry);
    // Removes an entry given in any form that has the same canonical form; false when absent.
    bool remove(std::string_view entry);
    bool contains(std::string_view entry) const;
    // The entries in canonical form, in the order they were added.
    const std::vector<std::string>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    void clear();

    // True when the text holds some entry on word boundaries. The last text checked is
    // remembered with its verdict: a turn often checks the same text twice (the client's line,
    // then the question it puts back, which is that line).
    bool blocks(std::string_view text) const;

private:
    static constexpr std::uint32_t None = UINT32_MAX;

    struct Node {
        std::uint32_t parent = None;
        bool ends = false;  // an entry ends here
        std::uint64_t hash = 0;
        std::string word;  // folded
    };

    // The child of `parent` over the word (a view into any text, folded as it is compared).
    std::uint32_t child(std::uint32_t parent, std::string_view word, std::uint64_t hash) const;
    std::uint32_t addChild(std::uint32_t parent, std::string_view word, std::uint64_t hash);
    void growTable();
    bool mayStart(std::uint64_t hash) const;

    std::vector<std::string> m_entries;
    // Node 0 is the root. A removed entry only loses its mark; its nodes stay and cost memory only.
    std::vector<Node> m_nodes;
    // Open addressing on the edge hash: a node index, or None.
    std::vector<std::uint32_t> m_table;
    // One bit per value of a first word's hash, set for the first words of the entries.
    std::vector<std::uint64_t> m_firstWords;
    // The last text checked and its verdict; like everything here, guarded by the server lock
    // even for reading.
    mutable std::string m_lastText;
    mutable bool m_lastBlocked = false;
    mutable bool m_remembers = false;
};
