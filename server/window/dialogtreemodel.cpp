#include "dialogtreemodel.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "treedisplay.h"

DialogTreeModel::DialogTreeModel(TextReader read, TextWriter write, QObject* parent)
    : QAbstractItemModel(parent), m_read(std::move(read)), m_write(std::move(write)) {}

const DialogTreeModel::Entry* DialogTreeModel::entry(NodeId id) const {
    if (id < m_base || id - m_base >= m_entries.size()) {
        return nullptr;
    }
    const Entry& found = m_entries[id - m_base];
    return found.parent == Unknown ? nullptr : &found;
}

DialogTreeModel::Entry& DialogTreeModel::slot(NodeId id) {
    const std::size_t at = id - m_base;
    if (at >= m_entries.size()) {
        m_entries.resize(at + 1);
    }
    return m_entries[at];
}

const NodeId* DialogTreeModel::childIds(NodeId parent) const {
    return parent == TopLevel ? m_topLevel.data() : m_pool.data() + m_entries[parent - m_base].first;
}

std::size_t DialogTreeModel::childCount(NodeId parent) const {
    return parent == TopLevel ? m_topLevel.size() : m_entries[parent - m_base].count;
}

void DialogTreeModel::appendChildIds(NodeId parent, const std::vector<NodeId>& ids) {
    if (parent == TopLevel) {
        m_topLevel.insert(m_topLevel.end(), ids.begin(), ids.end());
        return;
    }
    Entry& own = m_entries[parent - m_base];
    if (own.count + ids.size() > own.capacity) {
        const auto capacity =
            static_cast<std::uint32_t>(std::max<std::size_t>(4, 2 * (own.count + ids.size())));
        const auto first = static_cast<std::uint32_t>(m_pool.size());
        m_pool.resize(m_pool.size() + capacity);
        std::copy_n(m_pool.begin() + own.first, own.count, m_pool.begin() + first);
        own.first = first;
        own.capacity = capacity;
    }
    std::copy(ids.begin(), ids.end(), m_pool.begin() + own.first + own.count);
    own.count += static_cast<std::uint32_t>(ids.size());
}

void DialogTreeModel::eraseChild(NodeId parent, std::uint32_t row) {
    NodeId* const ids =
        parent == TopLevel ? m_topLevel.data() : m_pool.data() + m_entries[parent - m_base].first;
    const std::size_t count = childCount(parent);
    std::copy(ids + row + 1, ids + count, ids + row);
    if (parent == TopLevel) {
        m_topLevel.pop_back();
    } else {
        --m_entries[parent - m_base].count;
    }
    for (std::size_t later = row; later + 1 < count; ++later) {
        m_entries[ids[later] - m_base].row = static_cast<std::uint32_t>(later);
    }
}

void DialogTreeModel::reset(const std::vector<Node>& preorder) {
    beginResetModel();
    m_entries.clear();
    m_topLevel.clear();
    m_pool.clear();
    m_count = preorder.size();
    m_base = 0;
    if (!preorder.empty()) {
        const auto [low, high] = std::minmax_element(
            preorder.begin(), preorder.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
        m_base = low->id;
        m_entries.resize(high->id - m_base + 1);
    }
    // Two passes: find every node's parent and row (counting each parent's children), then place
    // the ids. In pre-order the parent of a node at level L is the last node met at level L - 1.
    std::vector<NodeId> lastAtLevel;
    std::uint32_t topLevelCount = 0;
    for (const Node& node : preorder) {
        const std::size_t level = std::min<std::size_t>(node.level, lastAtLevel.size());
        Entry& own = m_entries[node.id - m_base];
        if (level == 0) {
            own.parent = TopLevel;
            own.row = topLevelCount++;
        } else {
            own.parent = lastAtLevel[level - 1];
            own.row = m_entries[own.parent - m_base].count++;
        }
        lastAtLevel.resize(level + 1);
        lastAtLevel[level] = node.id;
    }
    // Each node's children get a range of exactly their number, one after the other.
    std::uint32_t next = 0;
    for (Entry& own : m_entries) {
        own.first = next;
        own.capacity = own.count;
        next += own.count;
    }
    m_pool.assign(next, 0);
    m_topLevel.resize(topLevelCount);
    for (const Node& node : preorder) {
        const Entry& own = m_entries[node.id - m_base];
        if (own.parent == TopLevel) {
            m_topLevel[own.row] = node.id;
        } else {
            m_pool[m_entries[own.parent - m_base].first + own.row] = node.id;
        }
    }
    endResetModel();
}

void DialogTreeModel::append(const std::vector<Added>& nodes) {
    // Group the nodes by parent, in the order each parent first appears. A parent added in the
    // same batch appears before its own children do, so it is shown by the time they go in.
    std::vector<std::pair<NodeId, std::vector<NodeId>>> runs;
    for (const Added& node : nodes) {
        const NodeId parent = node.parent.value_or(TopLevel);
        auto run = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.first == parent; });
        if (run == runs.end()) {
            runs.emplace_back(parent, std::vector<NodeId>{});
            run = std::prev(runs.end());
        }
        run->second.push_back(node.id);
    }
    for (const auto& [parent, ids] : runs) {
        if (parent != TopLevel && entry(parent) == nullptr) {
            continue;  // the parent is gone (or never shown): so is everything under it
        }
        std::vector<NodeId> fresh;
        std::unordered_set<NodeId> seen;
        for (const NodeId id : ids) {
            if (id >= m_base && entry(id) == nullptr && seen.insert(id).second) {
                fresh.push_back(id);
            }
        }
        if (!fresh.empty()) {
            insertRun(parent, fresh);
        }
    }
}

void DialogTreeModel::insertRun(NodeId parent, const std::vector<NodeId>& ids) {
    const std::size_t first = childCount(parent);
    beginInsertRows(parentIndex(parent), static_cast<int>(first), static_cast<int>(first + ids.size() - 1));
    for (std::size_t k = 0; k < ids.size(); ++k) {
        Entry& own = slot(ids[k]);
        own.parent = parent;
        own.row = static_cast<std::uint32_t>(first + k);
    }
    appendChildIds(parent, ids);
    m_count += ids.size();
    endInsertRows();
}

void DialogTreeModel::remove(NodeId id) {
    const Entry* const own = entry(id);
    if (own == nullptr) {
        return;
    }
    const NodeId parent = own->parent;
    const std::uint32_t row = own->row;
    beginRemoveRows(parentIndex(parent), static_cast<int>(row), static_cast<int>(row));
    eraseChild(parent, row);
    // The ranges of the removed nodes stay in the pool unused.
    std::vector<NodeId> pending{id};
    while (!pending.empty()) {
        const NodeId gone = pending.back();
        pending.pop_back();
        const NodeId* const children = childIds(gone);
        pending.insert(pending.end(), children, children + childCount(gone));
        m_entries[gone - m_base] = Entry{};
        --m_count;
    }
    endRemoveRows();
}

void DialogTreeModel::textChanged(NodeId id) {
    const QModelIndex changed = indexOf(id);
    if (changed.isValid()) {
        emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
    }
}

bool DialogTreeModel::contains(NodeId id) const {
    return entry(id) != nullptr;
}

QModelIndex DialogTreeModel::indexOf(NodeId id) const {
    const Entry* const own = entry(id);
    return own == nullptr ? QModelIndex() : createIndex(static_cast<int>(own->row), 0, quintptr{id});
}

QModelIndex DialogTreeModel::parentIndex(NodeId parent) const {
    return parent == TopLevel ? QModelIndex() : indexOf(parent);
}

QModelIndex DialogTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0 || (parent.isValid() && parent.column() != 0)) {
        return {};
    }
    const NodeId parentId = parent.isValid() ? nodeId(parent) : TopLevel;
    if (parentId != TopLevel && entry(parentId) == nullptr) {
        return {};
    }
    if (static_cast<std::size_t>(row) >= childCount(parentId)) {
        return {};
    }
    return createIndex(row, 0, quintptr{childIds(parentId)[row]});
}

QModelIndex DialogTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    const Entry* const own = entry(nodeId(child));
    return own == nullptr ? QModelIndex() : parentIndex(own->parent);
}

int DialogTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(m_topLevel.size());
    }
    const Entry* const own = parent.column() == 0 ? entry(nodeId(parent)) : nullptr;
    return own == nullptr ? 0 : static_cast<int>(own->count);
}

int DialogTreeModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

bool DialogTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant DialogTreeModel::data(const QModelIndex& index, int role) const {
    // The tooltip shows the whole text of a row the view cuts short.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const std::optional<std::string> text = m_read(nodeId(index));
    if (!text) {
        return QString();
    }
    return role == Qt::EditRole ? TreeDisplay::editText(*text) : TreeDisplay::displayText(*text);
}

bool DialogTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !contains(nodeId(index))) {
        return false;
    }
    // The operator's text goes back to the bytes the tree stores; the view then shows the text
    // as it was stored.
    if (!m_write(nodeId(index), value.toString().toLocal8Bit().toStdString())) {
        return false;
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags DialogTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    // An answer (or deeper node) without children never gets one: learning adds only questions
    // and answers, and the editor adds nothing below an answer. Telling the view so spares it an
    // expanded state per answer when it expands the whole tree.
    const Entry* const own = entry(nodeId(index));
    if (own != nullptr && own->count == 0 && own->parent != TopLevel &&
        m_entries[own->parent - m_base].parent != TopLevel) {
        return flags | Qt::ItemNeverHasChildren;
    }
    return flags;
}
