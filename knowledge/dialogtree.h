#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stable identity of a node: unlike the flat index it never changes while the node lives.
using NodeId = std::uint32_t;

// The ordered tree of dialog sentences, stored as a flat pre-order array.
//
// Nodes are addressed by flat index (pre-order position, 0 to count() - 1); index + 1 is the
// next node in pre-order, so stepping is constant time. Level 0 is a top-level node (the root),
// 1 a question, 2 an answer. Every index-taking accessor throws std::out_of_range("Invalid index")
// for an index outside 0..count()-1. Not thread-safe: the server guards it with its one lock.
class DialogTree {
public:
    // The number of nodes at all levels.
    std::size_t count() const { return m_nodes.size(); }

    // The accessors are inline so that a scan over all nodes runs at memory speed.
    const std::string& text(std::size_t index) const { return at(index).text; }
    std::uint32_t level(std::size_t index) const { return at(index).level; }
    NodeId id(std::size_t index) const { return at(index).id; }
    // The node directly above, or nullopt for a top-level node.
    std::optional<std::size_t> parent(std::size_t index) const;
    // True when the node has at least one child (the next node in pre-order lies one level deeper).
    bool hasChildren(std::size_t index) const {
        const std::uint32_t own = at(index).level;
        return index + 1 < m_nodes.size() && m_nodes[index + 1].level > own;
    }
    // The position among the parent's children (among the top-level nodes without a parent).
    std::size_t siblingIndex(std::size_t index) const;

    // The flat index of a node, or nullopt once it has been deleted.
    std::optional<std::size_t> indexOf(NodeId id) const;

    // Changes the node's text; the text is made storable first (storableText).
    void setText(std::size_t index, std::string text);

    // Appends a node as the last child of parent (a new last top-level node for nullopt) and
    // returns its flat index. The text is made storable first (storableText).
    std::size_t appendChild(std::optional<std::size_t> parent, std::string text);

    // Appends a node at the very end of the pre-order at the given level, which must lie between
    // 0 and the last node's level + 1 (0 in an empty tree); throws std::invalid_argument otherwise.
    // The loader builds the tree this way, one line after the other, without searching for the
    // parent's last descendant and without notifying the append observer.
    std::size_t appendLast(std::uint32_t level, std::string text);

    // Removes the node and its whole subtree.
    void remove(std::size_t index);

    void clear();

    // Makes room for that many nodes in total, so a loader that counted its lines first
    // allocates the array once.
    void reserve(std::size_t nodes) { m_nodes.reserve(nodes); }

    // Called after every appendChild with the new node's flat index (the server forwards learned
    // nodes to the display through it).
    void setAppendObserver(std::function<void(const DialogTree&, std::size_t)> observer);

private:
    // The file reader fills a fresh tree directly, line after line.
    friend class DialogFileReader;

    struct Node {
        std::string text;
        NodeId id;
        std::uint32_t level;
    };

    const Node& at(std::size_t index) const {
        if (index >= m_nodes.size()) {
            throwInvalidIndex();
        }
        return m_nodes[index];
    }
    [[noreturn]] static void throwInvalidIndex();
    // One past the last node of the subtree that starts at index.
    std::size_t subtreeEnd(std::size_t index) const;

    std::vector<Node> m_nodes;
    // Ids are never reused, not even after clear(), so a stale id can never name a new node.
    NodeId m_nextId = 0;
    std::function<void(const DialogTree&, std::size_t)> m_observer;
};

// The rule that keeps every stored text readable back byte for byte from "Dialogs.dlg":
// CR, LF and NUL become a space, then leading tabs and spaces are removed.
std::string storableText(std::string text);

// True when storableText would leave the text unchanged.
bool isStorableText(std::string_view text);
