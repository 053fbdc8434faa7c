#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodesequence.h"
#include "questionindex.h"

// The ordered tree of dialog sentences, stored in pre-order.
//
// The pre-order sequence holds only a node's level, text length and id (12 bytes), in leaves
// of a few thousand nodes (NodeSequence), so a scan streams through little memory and an
// insertion in the middle moves little. The texts lie back to back in one byte arena, found
// through an offset per id, so a node costs no allocation of its own.
//
// Beside the arrays stands a QuestionIndex, kept in step by every change (appends, text changes,
// removals, clear and the file reader), so the queries find questions by text without a scan.
//
// Nodes are addressed by flat index (pre-order position, 0 to count() - 1); index + 1 is the
// next node in pre-order, so stepping is constant time. Level 0 is a top-level node (the root),
// 1 a question, 2 an answer. Every index-taking accessor throws std::out_of_range("Invalid index")
// for an index outside 0..count()-1. Not thread-safe: the server guards it with its one lock.
class DialogTree {
public:
    DialogTree() = default;
    // Tests pass a small leaf limit so that even small trees span many leaves.
    explicit DialogTree(std::size_t leafLimit) : m_nodes(leafLimit) {}

    // The number of nodes at all levels.
    std::size_t count() const { return m_nodes.size(); }

    // A number that grows with every change of the tree (nodes, texts, clearing), so a saver can
    // tell cheaply whether anything changed since it last looked.
    std::uint64_t version() const { return m_version; }

    // The accessors are inline so that a scan over all nodes runs at memory speed.
    // A text is a view into the tree: it stays valid until the tree is next changed.
    std::string_view text(std::size_t index) const {
        const std::size_t at = checked(index);
        return {m_arena.data() + m_offsets[m_nodes.id(at) - m_idBase], m_nodes.key(at).length};
    }
    std::uint32_t level(std::size_t index) const { return m_nodes.key(checked(index)).level; }
    // The length of the text, kept beside the level so a scan that compares lengths first
    // never has to touch the texts it passes over.
    std::size_t textLength(std::size_t index) const { return m_nodes.key(checked(index)).length; }
    NodeId id(std::size_t index) const { return m_nodes.id(checked(index)); }
    // The questions and their answers, found by text and by pre-order rank.
    const QuestionIndex& questions() const { return m_index; }
    // Calls visit(id, level) for every node in pre-order, at memory speed.
    template <typename Visit>
    void forEachNode(Visit visit) const {
        m_nodes.forEach([&](const NodeKey& key, NodeId id) { visit(id, key.level); });
    }
    // The node directly above, or nullopt for a top-level node.
    std::optional<std::size_t> parent(std::size_t index) const;
    // True when the node has at least one child (the next node in pre-order lies one level deeper).
    bool hasChildren(std::size_t index) const {
        const std::uint32_t own = m_nodes.key(checked(index)).level;
        return index + 1 < m_nodes.size() && m_nodes.key(index + 1).level > own;
    }
    // The position among the parent's children (among the top-level nodes without a parent).
    std::size_t siblingIndex(std::size_t index) const;
    // True when siblingIndex would be 0, in constant time: a node is its parent's first child
    // exactly when the node before it in pre-order is that parent, and the first top-level node
    // is the first node.
    bool isFirstChild(std::size_t index) const {
        const std::uint32_t own = m_nodes.key(checked(index)).level;
        return index == 0 || m_nodes.key(index - 1).level < own;
    }

    // The first index from `from` on of a question (level 1) whose text is `length` bytes long,
    // or count() when there is none: the fast part of every query's scan.
    std::size_t nextQuestionOfLength(std::size_t from, std::size_t length) const;

    // The flat index of a node, or nullopt once it has been deleted.
    std::optional<std::size_t> indexOf(NodeId id) const;
    // The text of a node found by its id in constant time (the display reads the rows it shows
    // this way), or nullopt for an id that names no node (deleted, cleared, or never given).
    std::optional<std::string_view> textOf(NodeId id) const;

    // Changes the node's text; the text is made storable first (storableText).
    void setText(std::size_t index, std::string text);

    // Appends a node as the last child of parent (a new last top-level node for nullopt) and
    // returns its flat index. The text is made storable first (storableText).
    std::size_t appendChild(std::optional<std::size_t> parent, std::string text);
    // The same under a parent given by id, as learning finds it through the index.
    std::size_t appendChildOf(NodeId parent, std::string text);

    // Appends a node at the very end of the pre-order at the given level, which must lie between
    // 0 and the last node's level + 1 (0 in an empty tree); throws std::invalid_argument otherwise.
    // The loader builds the tree this way, one line after the other, without searching for the
    // parent's last descendant and without notifying the append observer.
    std::size_t appendLast(std::uint32_t level, std::string text);

    // Removes the node and its whole subtree.
    void remove(std::size_t index);

    void clear();

    // Makes room for that many nodes and text bytes in total, so a loader that counted its
    // lines first allocates each array once.
    void reserve(std::size_t nodes, std::size_t textBytes = 0);

    // Called after every appendChild with the new node's flat index and its parent's id (nullopt
    // for a top-level node); the server forwards learned nodes to the display through it.
    using AppendObserver = std::function<void(const DialogTree&, std::size_t, std::optional<NodeId>)>;
    void setAppendObserver(AppendObserver observer);

    // One change made to the tree, by flat index and with the text as stored: made again with
    // apply() on the tree as it was before, it gives the same tree.
    struct Change {
        enum class Kind : std::uint8_t {
            AppendChild = 1,
            AppendLast = 2,
            SetText = 3,
            Remove = 4,
            Clear = 5
        };
        Kind kind = Kind::Clear;
        // AppendChild: the parent (NoParent for a new top-level node); AppendLast: the level;
        // SetText and Remove: the node.
        std::size_t index = 0;
        // AppendChild, AppendLast and SetText: the text.
        std::string_view text;
    };
    static constexpr std::size_t NoParent = SIZE_MAX;
    // Called after every change made through appendChild, appendChildOf, appendLast, setText,
    // remove and clear (loadtree's clear too, but not the nodes the file reader adds, nor a
    // setText that changes nothing); the server's store writes each one to its journal before
    // anyone can see it.
    using ChangeObserver = std::function<void(const Change&)>;
    void setChangeObserver(ChangeObserver observer);
    // Makes a change again, as the store replays its journal at the start: quietly, like the
    // loader, without calling either observer. Throws std::out_of_range or std::invalid_argument
    // for a change that does not fit the tree.
    void apply(const Change& change);

private:
    // The file reader fills a fresh tree directly: its arrays, its text store and, once at the
    // end, its index.
    friend class DialogFileReader;
    // A snapshot copies the arrays as they are.
    friend class TreeSnapshot;

    std::size_t checked(std::size_t index) const {
        if (index >= m_nodes.size()) {
            throwInvalidIndex();
        }
        return index;
    }
    // Appends a node at the end of the pre-order without checks; appendLast's way.
    void pushNode(std::string_view text, std::uint32_t level);
    // The changes themselves, without telling the observers; the text is storable already.
    std::size_t insertChild(std::optional<std::size_t> parent, std::string_view text);
    std::size_t insertLast(std::uint32_t level, std::string_view text);
    bool replaceText(std::size_t index, std::string_view text);
    void removeSubtree(std::size_t index);
    void removeAll();
    // Copies a text into the arena and gives it a new id; returns that id.
    NodeId storeText(std::string_view text);
    // Rewrites the arena without the texts of deleted and replaced nodes once they make up
    // more than half of it.
    void compactIfWasteful();
    [[noreturn]] static void throwInvalidIndex();
    // One past the last node of the subtree that starts at index.
    std::size_t subtreeEnd(std::size_t index) const;
    // Tells the index that the nodes first..end-1 (one node with its subtree) are about to go.
    void forgetInIndex(std::size_t first, std::size_t end);

    // Level, text length and id of every node, in pre-order.
    NodeSequence m_nodes;
    // The texts: node id's text starts at m_arena[m_offsets[id - m_idBase]] and is as long as
    // its key says. Deleted and replaced texts stay in the arena as waste until compaction.
    std::string m_arena;
    std::vector<std::uint64_t> m_offsets;
    // The text length by id as well, so textOf needs no flat index; DeadLength once deleted.
    std::vector<std::uint32_t> m_lengths;
    static constexpr std::uint32_t DeadLength = UINT32_MAX;
    NodeId m_idBase = 0;
    std::size_t m_waste = 0;
    // Ids are never reused, not even after clear(), so a stale id can never name a new node.
    NodeId m_nextId = 0;
    std::uint64_t m_version = 0;
    AppendObserver m_observer;
    ChangeObserver m_changeObserver;
    QuestionIndex m_index;
};

// The longest text the tree keeps: what a say line can carry within a reader's 16384-byte line
// limit ("say:", the text, CR), so every text the server learns can be sent back.
inline constexpr std::size_t MaxTextLength = 16379;

// The rule that keeps every stored text readable back byte for byte from "Dialogs.dlg" and
// sendable in one say line: CR, LF and NUL become a space, leading tabs and spaces are removed,
// and what is left is cut to MaxTextLength bytes.
std::string storableText(std::string text);

// True when storableText would leave the text unchanged.
bool isStorableText(std::string_view text);
