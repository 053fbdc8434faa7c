#include "dialogtreemodel.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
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
    if (parent == TopLevel) {
        return m_topLevel.data();
    }
    const std::uint32_t range = m_entries[parent - m_base].children;
    return range == NoChildren ? nullptr : m_pool.data() + m_ranges[range].first;
}

std::size_t DialogTreeModel::childCount(NodeId parent) const {
    if (parent == TopLevel) {
        return m_topLevel.size();
    }
    const std::uint32_t range = m_entries[parent - m_base].children;
    return range == NoChildren ? 0 : m_ranges[range].count;
}

int DialogTreeModel::rowOf(NodeId id, NodeId parent) const {
    const NodeId* const ids = childIds(parent);
    return static_cast<int>(std::lower_bound(ids, ids + childCount(parent), id) - ids);
}

DialogTreeModel::Range& DialogTreeModel::rangeFor(NodeId parent) {
    std::uint32_t& range = m_entries[parent - m_base].children;
    if (range == NoChildren) {
        range = static_cast<std::uint32_t>(m_ranges.size());
        m_ranges.emplace_back();
    }
    return m_ranges[range];
}

void DialogTreeModel::appendChildIds(NodeId parent, const std::vector<NodeId>& ids) {
    if (parent == TopLevel) {
        m_topLevel.insert(m_topLevel.end(), ids.begin(), ids.end());
        return;
    }
    Range& own = rangeFor(parent);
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

void DialogTreeModel::eraseChild(NodeId parent, int row) {
    if (parent == TopLevel) {
        m_topLevel.erase(m_topLevel.begin() + row);
        return;
    }
    Range& own = m_ranges[m_entries[parent - m_base].children];
    NodeId* const ids = m_pool.data() + own.first;
    std::copy(ids + row + 1, ids + own.count, ids + row);
    --own.count;
}

void DialogTreeModel::reset(const Walk& walk, std::size_t expectedNodes) {
    beginResetModel();
    // Fresh arrays, so the memory of a larger tree shown before goes back.
    std::vector<Entry>().swap(m_entries);
    m_entries.reserve(expectedNodes);
    m_topLevel.clear();
    std::vector<Range>().swap(m_ranges);
    std::vector<NodeId>().swap(m_pool);
    m_count = 0;
    m_base = 0;
    // One walk finds every node's parent and counts each parent's children; the ids are placed
    // afterwards, in id order, which among siblings is their order.
    std::vector<NodeId> lastAtLevel;
    walk([&](NodeId id, std::uint32_t nodeLevel) {
        if (m_count == 0) {
            m_base = id;
        } else if (id < m_base) {
            m_entries.insert(m_entries.begin(), m_base - id, Entry{});
            m_base = id;
        }
        ++m_count;
        const std::size_t level = std::min<std::size_t>(nodeLevel, lastAtLevel.size());
        Entry& own = slot(id);
        if (level == 0) {
            own.parent = TopLevel;
            m_topLevel.push_back(id);
        } else {
            own.parent = lastAtLevel[level - 1];
            ++rangeFor(own.parent).count;
        }
        lastAtLevel.resize(level + 1);
        lastAtLevel[level] = id;
    });
    // Each node's children get a range of exactly their number, one after the other.
    std::uint32_t next = 0;
    for (Range& range : m_ranges) {
        range.first = next;
        range.capacity = range.count;
        next += range.count;
        range.count = 0;
    }
    m_pool.assign(next, 0);
    for (std::size_t at = 0; at < m_entries.size(); ++at) {
        const NodeId parent = m_entries[at].parent;
        if (parent != Unknown && parent != TopLevel) {
            Range& range = m_ranges[m_entries[parent - m_base].children];
            m_pool[range.first + range.count++] = static_cast<NodeId>(m_base + at);
        }
    }
    endResetModel();
}

void DialogTreeModel::append(const std::vector<Added>& nodes) {
    // Group the nodes by parent, in the order each parent first appears. A parent added in the
    // same batch appears before its own children do, so it is shown by the time they go in.
    std::vector<std::pair<NodeId, std::vector<NodeId>>> runs;
    std::unordered_map<NodeId, std::size_t> runOf;
    for (const Added& node : nodes) {
        const NodeId parent = node.parent.value_or(TopLevel);
        const auto [found, added] = runOf.try_emplace(parent, runs.size());
        if (added) {
            runs.emplace_back(parent, std::vector<NodeId>{});
        }
        runs[found->second].second.push_back(node.id);
    }
    for (const auto& [parent, ids] : runs) {
        if (parent != TopLevel && entry(parent) == nullptr) {
            continue;  // the parent is gone (or never shown): so is everything under it
        }
        // A node reported twice (by the editor that added it and by the core) goes in once. Ids
        // reported in the order they were given need no search for that.
        const bool rising = std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
        std::vector<NodeId> fresh;
        std::unordered_set<NodeId> seen;
        for (const NodeId id : ids) {
            if (id >= m_base && entry(id) == nullptr && (rising || seen.insert(id).second)) {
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
    for (const NodeId id : ids) {
        slot(id).parent = parent;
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
    const int row = rowOf(id, parent);
    beginRemoveRows(parentIndex(parent), row, row);
    eraseChild(parent, row);
    // The ranges of the removed nodes stay unused.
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

void DialogTreeModel::setTextsReader(TextsReader read) {
    m_readMany = std::move(read);
}

void DialogTreeModel::prefetchTexts(const std::vector<NodeId>& ids) {
    m_prefetched.clear();
    if (!m_readMany) {
        return;
    }
    std::vector<std::optional<std::string>> texts = m_readMany(ids);
    for (std::size_t i = 0; i < ids.size() && i < texts.size(); ++i) {
        m_prefetched.emplace(ids[i], std::move(texts[i]));
    }
}

void DialogTreeModel::forgetTexts() {
    m_prefetched.clear();
}

bool DialogTreeModel::contains(NodeId id) const {
    return entry(id) != nullptr;
}

QModelIndex DialogTreeModel::indexOf(NodeId id) const {
    const Entry* const own = entry(id);
    return own == nullptr ? QModelIndex() : createIndex(rowOf(id, own->parent), 0, quintptr{id});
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
    if (parent.column() != 0 || entry(nodeId(parent)) == nullptr) {
        return 0;
    }
    return static_cast<int>(childCount(nodeId(parent)));
}

int DialogTreeModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

bool DialogTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant DialogTreeModel::data(const QModelIndex& index, int role) const {
    // The tooltip shows the whole text of a row the view cuts short; assistive technology reads
    // the row as shown when the current row moves.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
                             role != Qt::AccessibleTextRole)) {
        return {};
    }
    const auto prefetched = m_prefetched.find(nodeId(index));
    const std::optional<std::string> text =
        prefetched != m_prefetched.end() ? prefetched->second : m_read(nodeId(index));
    if (!text) {
        return QString();
    }
    if (role == Qt::ToolTipRole && m_note) {
        const QString note = m_note(nodeId(index));
        if (!note.isEmpty()) {
            return TreeDisplay::displayText(*text) + QLatin1Char('\n') + note;
        }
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
    if (own != nullptr && childCount(nodeId(index)) == 0 && own->parent != TopLevel &&
        m_entries[own->parent - m_base].parent != TopLevel) {
        return flags | Qt::ItemNeverHasChildren;
    }
    return flags;
}
