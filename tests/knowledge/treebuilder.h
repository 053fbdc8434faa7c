#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "dialogtree.h"

// One node as the tests see it: its level and its text, in pre-order.
struct Line {
    std::uint32_t level;
    std::string text;

    bool operator==(const Line&) const = default;
};

inline void PrintTo(const Line& line, std::ostream* out) {
    *out << line.level << ":\"";
    for (const unsigned char c : line.text) {
        if (c >= 0x20 && c < 0x7F) {
            *out << c;
        } else {
            *out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        }
    }
    *out << '"';
}

// Builds a tree from its pre-order lines.
inline DialogTree buildTree(std::initializer_list<Line> lines) {
    DialogTree tree;
    for (const Line& line : lines) {
        tree.appendLast(line.level, line.text);
    }
    return tree;
}

// The tree's pre-order lines.
inline std::vector<Line> linesOf(const DialogTree& tree) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < tree.count(); ++i) {
        lines.push_back({tree.level(i), std::string(tree.text(i))});
    }
    return lines;
}
