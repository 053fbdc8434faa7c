#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The words and phrases the bot must neither learn nor say, matched case-blind (ASCII) on word
// boundaries. A word is a run of ASCII letters and digits; everything else (a space, an
// underscore, punctuation, any byte above 127) separates words. An entry is one or more words,
// and a phrase matches its words in order with any separators between them: "ass" is found in
// "you ass!" and "my_ass_hurts" but not in "class".
//
// The entries form a trie over folded words, with one hash table for all its edges, so a check
// costs a hash lookup or two per word of the text, however many entries there are.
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

    // True when the text holds some entry on word boundaries.
    bool blocks(std::string_view text) const;

private:
    // The trie node reached from `node` over the folded word, or None.
    std::uint32_t child(std::uint32_t node, std::string_view foldedWord, std::string& key) const;

    static constexpr std::uint32_t None = UINT32_MAX;

    std::vector<std::string> m_entries;
    // Edges by key: the parent node's four bytes followed by the folded word.
    std::unordered_map<std::string, std::uint32_t> m_edges;
    // Per trie node (0 is the root): whether an entry ends there. A removed entry only clears
    // its mark; its edges stay and cost nothing but memory.
    std::vector<bool> m_ends;
};
