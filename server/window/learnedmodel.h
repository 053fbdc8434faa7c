#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "learningcontrols.h"

// The learned nodes as a table, newest first: time, nickname, address, kind and text. The model
// keeps only the nodes' ids (four bytes a row) and reads the rows a view shows through a
// callback, so a list of a million learned nodes shows at once and costs little.
class LearnedModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, NicknameColumn, AddressColumn, KindColumn, TextColumn, ColumnCount };

    // Reads one node's row (nullopt once it is gone).
    using RowReader = std::function<std::optional<LearningControls::LearnedNode>(NodeId)>;

    explicit LearnedModel(RowReader read, QObject* parent = nullptr);

    // Shows these nodes, given oldest first.
    void reset(std::vector<NodeId> nodes);
    // Adds nodes learned since, oldest first, at the top.
    void addNewest(const std::vector<NodeId>& nodes);
    // The newest node shown, if any.
    std::optional<NodeId> newest() const;
    // The node a row shows.
    NodeId nodeAt(int row) const;
    // The row's node as read now.
    std::optional<LearningControls::LearnedNode> rowAt(int row) const;

    // How a time of the learning is shown: local date and time.
    static QString timeText(LearningControls::Time time);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    RowReader m_read;
    // Oldest first, so new nodes are appended; row 0 is the last.
    std::vector<NodeId> m_nodes;
    // A view asks for every cell of a row in turn: the row last read is kept.
    mutable std::optional<NodeId> m_cachedNode;
    mutable std::optional<LearningControls::LearnedNode> m_cachedRow;
};
