#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
    std::size_t count() const;

    const std::string& text(std::size_t index) const;
    std::uint32_t level(std::size_t index) const;
    NodeId id(std::size_t index) const;
    std::optional<std::size_t> parent(std::size_t index) const;
    bool hasChildren(std::size_t index) const;
    std::size_t siblingIndex(std::size_t index) const;

    // The flat index of a node, or nullopt once it has been deleted.
    std::optional<std::size_t> indexOf(NodeId id) const;

    // Changes the node's text; the text is made storable first (storableText).
    void setText(std::size_t index, std::string text);

    // Appends a node as the last child of parent (a new last top-level node for nullopt) and
    // returns its flat index. The text is made storable first (storableText).
    std::size_t appendChild(std::optional<std::size_t> parent, std::string text);

    // Removes the node and its whole subtree.
    void remove(std::size_t index);

    void clear();

    // Called after every appendChild with the new node's flat index (the server forwards learned
    // nodes to the display through it).
    void setAppendObserver(std::function<void(const DialogTree&, std::size_t)> observer);

private:
    // Implementation-defined members.
};

// The rule that keeps every stored text readable back byte for byte from "Dialogs.dlg":
// CR, LF and NUL become a space, then leading tabs and spaces are removed.
std::string storableText(std::string text);
