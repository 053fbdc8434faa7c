#include "dialogtree.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

bool isLineBreakOrNul(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

bool isIndent(char c) {
    return c == '\t' || c == ' ';
}

}  // namespace

void DialogTree::throwInvalidIndex() {
    throw std::out_of_range("Invalid index");
}

std::size_t DialogTree::subtreeEnd(std::size_t index) const {
    const std::uint32_t own = at(index).level;
    std::size_t end = index + 1;
    while (end < m_nodes.size() && m_nodes[end].level > own) {
        ++end;
    }
    return end;
}

std::optional<std::size_t> DialogTree::parent(std::size_t index) const {
    const std::uint32_t own = at(index).level;
    if (own == 0) {
        return std::nullopt;
    }
    // In pre-order the parent is the nearest node before this one that lies one level higher.
    std::size_t i = index;
    while (m_nodes[--i].level != own - 1) {
    }
    return i;
}

std::size_t DialogTree::siblingIndex(std::size_t index) const {
    const std::uint32_t own = at(index).level;
    std::size_t siblings = 0;
    for (std::size_t i = index; i-- > 0;) {
        if (m_nodes[i].level < own) {
            break;
        }
        if (m_nodes[i].level == own) {
            ++siblings;
        }
    }
    return siblings;
}

std::optional<std::size_t> DialogTree::indexOf(NodeId id) const {
    const auto found =
        std::find_if(m_nodes.begin(), m_nodes.end(), [id](const Node& n) { return n.id == id; });
    if (found == m_nodes.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - m_nodes.begin());
}

void DialogTree::setText(std::size_t index, std::string text) {
    at(index);
    m_nodes[index].text = storableText(std::move(text));
}

std::size_t DialogTree::appendChild(std::optional<std::size_t> parent, std::string text) {
    std::size_t position = m_nodes.size();
    std::uint32_t level = 0;
    if (parent) {
        position = subtreeEnd(*parent);
        level = m_nodes[*parent].level + 1;
    }
    m_nodes.insert(m_nodes.begin() + static_cast<std::ptrdiff_t>(position),
                   Node{storableText(std::move(text)), m_nextId++, level});
    if (m_observer) {
        m_observer(*this, position);
    }
    return position;
}

std::size_t DialogTree::appendLast(std::uint32_t level, std::string text) {
    const std::uint32_t deepest = m_nodes.empty() ? 0 : m_nodes.back().level + 1;
    if (level > deepest) {
        throw std::invalid_argument("Invalid level");
    }
    if (!isStorableText(text)) {
        text = storableText(std::move(text));
    }
    m_nodes.push_back(Node{std::move(text), m_nextId++, level});
    return m_nodes.size() - 1;
}

void DialogTree::remove(std::size_t index) {
    const std::size_t end = subtreeEnd(index);
    m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(index),
                  m_nodes.begin() + static_cast<std::ptrdiff_t>(end));
}

void DialogTree::clear() {
    m_nodes.clear();
}

void DialogTree::setAppendObserver(std::function<void(const DialogTree&, std::size_t)> observer) {
    m_observer = std::move(observer);
}

std::string storableText(std::string text) {
    std::replace_if(text.begin(), text.end(), isLineBreakOrNul, ' ');
    const auto firstKept = std::find_if_not(text.begin(), text.end(), isIndent);
    text.erase(text.begin(), firstKept);
    return text;
}

bool isStorableText(std::string_view text) {
    if (!text.empty() && isIndent(text.front())) {
        return false;
    }
    return std::none_of(text.begin(), text.end(), isLineBreakOrNul);
}
