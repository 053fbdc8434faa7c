/*
 * Keeps learned node ids oldest first and presents them reversed, so row r is element size-1-r.
 * Cells are filled through the row reader, with the last row read kept so that a view asking for
 * each column of one row calls the reader once. reset replaces the whole list and drops that
 * cache; addNewest appends and announces the new rows at the top.
 */
#include "learnedmodel.h"

#include <QDateTime>
#include <utility>

#include "treedisplay.h"

LearnedModel::LearnedModel(RowReader read, QObject* parent)
    : QAbstractTableModel(parent), m_read(std::move(read)) {}

void LearnedModel::reset(std::vector<NodeId> nodes) {
    beginResetModel();
    m_nodes = std::move(nodes);
    // Dropping the cache ensures no row read before the reset is served after it.
    m_cachedNode.reset();
    m_cachedRow.reset();
    endResetModel();
}

void LearnedModel::addNewest(const std::vector<NodeId>& nodes) {
    if (nodes.empty()) {
        return;
    }
    // Appending to the vector puts the nodes at rows 0 to n-1, because rows run newest first. For
    // example, with 3 rows shown and 2 nodes added, the old row 0 becomes row 2.
    beginInsertRows({}, 0, static_cast<int>(nodes.size()) - 1);
    m_nodes.insert(m_nodes.end(), nodes.begin(), nodes.end());
    endInsertRows();
}

std::optional<NodeId> LearnedModel::newest() const {
    return m_nodes.empty() ? std::nullopt : std::optional(m_nodes.back());
}

NodeId LearnedModel::nodeAt(int row) const {
    // With five nodes, row 0 reads m_nodes[4], the newest, and row 4 reads m_nodes[0]. There is no
    // bounds check here; rowAt checks the row before calling.
    return m_nodes[m_nodes.size() - 1 - static_cast<std::size_t>(row)];
}

std::optional<LearningControls::LearnedNode> LearnedModel::rowAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= m_nodes.size()) {
        return std::nullopt;
    }
    const NodeId node = nodeAt(row);
    // An empty cache never equals a node, so the first read always calls the reader. A nullopt
    // from the reader is cached too, so a gone node is not read again while it stays the row asked
    // for.
    if (m_cachedNode != node) {
        m_cachedRow = m_read(node);
        m_cachedNode = node;
    }
    return m_cachedRow;
}

QString LearnedModel::timeText(LearningControls::Time time) {
    // The duration's count is passed as seconds since the epoch and shown in local time.
    return QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count())
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

int LearnedModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(m_nodes.size());
}

int LearnedModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LearnedModel::data(const QModelIndex& index, int role) const {
    // Assistive technology reads the current cell by its accessible text when the row moves; an
    // empty cell is read as what it lacks rather than as silence.
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)) {
        return {};
    }
    const std::optional<LearningControls::LearnedNode> row = rowAt(index.row());
    if (!row) {
        return {};
    }
    if (role == Qt::AccessibleTextRole) {
        // The accessible text reuses the display text and substitutes words only when it is empty
        // in the nickname, address or text column.
        const QString text = data(index, Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            return text;
        }
        switch (index.column()) {
            case NicknameColumn:
                return QStringLiteral("no nickname");
            case AddressColumn:
                return QStringLiteral("no address");
            case TextColumn:
                return QStringLiteral("empty");
            default:
                return text;
        }
    }
    switch (index.column()) {
        case TimeColumn:
            return timeText(row->time);
        case NicknameColumn:
            return TreeDisplay::displayText(row->nickname);
        case AddressColumn:
            return QString::fromStdString(row->address);
        case KindColumn:
            return row->question ? QStringLiteral("question") : QStringLiteral("answer");
        case TextColumn:
            return TreeDisplay::displayText(row->text);
        default:
            return {};
    }
}

QVariant LearnedModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case TimeColumn:
            return QStringLiteral("Time");
        case NicknameColumn:
            return QStringLiteral("Nickname");
        case AddressColumn:
            return QStringLiteral("Address");
        case KindColumn:
            return QStringLiteral("Kind");
        case TextColumn:
            return QStringLiteral("Text");
        default:
            return {};
    }
}
