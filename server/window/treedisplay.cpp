#include "treedisplay.h"

#include <QItemSelectionModel>
#include <algorithm>
#include <utility>

#include "dialogtreeview.h"
#include "visibletext.h"

TreeDisplay::TreeDisplay(DialogTreeView* view, DialogTreeModel::TextReader read,
                         DialogTreeModel::TextWriter write)
    : m_view(view), m_model(new DialogTreeModel(std::move(read), std::move(write), view)) {
    m_view->setModel(m_model);
    m_update.setSingleShot(true);
    QObject::connect(&m_update, &QTimer::timeout, [this] { applyPending(); });
}

void TreeDisplay::rebuild(const DialogTreeModel::Walk& walk, std::size_t expectedNodes) {
    m_pending.clear();
    m_update.stop();
    m_model->reset(walk, expectedNodes);
}

void TreeDisplay::addNodes(const std::vector<Added>& nodes) {
    m_pending.insert(m_pending.end(), nodes.begin(), nodes.end());
    constexpr qint64 IntervalMs = 100;
    if (!m_pending.empty() && !m_update.isActive()) {
        // The delay keeps updates about 100 ms apart: an update 30 ms ago gives a 70 ms wait, none
        // yet or one over 100 ms ago gives 0. Nodes queued while the timer runs join the same
        // batch.
        const qint64 since = m_sinceUpdate.isValid() ? m_sinceUpdate.elapsed() : IntervalMs;
        m_update.start(static_cast<int>(std::max<qint64>(0, IntervalMs - since)));
    }
}

void TreeDisplay::applyPending() {
    m_update.stop();
    // Restarted even when nothing is queued, so the next wait counts from this call.
    m_sinceUpdate.start();
    if (m_pending.empty()) {
        return;
    }
    m_model->append(std::exchange(m_pending, {}));
}

void TreeDisplay::removeNode(NodeId id) {
    // A node still queued gets its row first, so the removal finds it.
    applyPending();
    m_model->remove(id);
}

void TreeDisplay::showText(NodeId id) {
    m_model->textChanged(id);
}

void TreeDisplay::expandFirst() {
    // Queued nodes go in first so they are expanded as well.
    applyPending();
    const int topLevel = m_model->rowCount();
    if (topLevel == 0) {
        return;
    }
    if (topLevel == 1) {
        // With node 0 the only top-level row this is the same, and it lays out in one pass.
        m_view->expandAll();
    } else {
        m_view->expandRecursively(m_model->index(0, 0));
    }
}

bool TreeDisplay::selectNode(NodeId id) {
    // Only a node not yet in the view forces the queue in; a shown node is selected without an
    // update.
    if (!m_model->contains(id)) {
        applyPending();
    }
    const QModelIndex index = m_model->indexOf(id);
    if (!index.isValid()) {
        return false;
    }
    m_view->setCurrentIndex(index);
    m_view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(index);
    return true;
}

std::optional<NodeId> TreeDisplay::selectedNode() const {
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return nodeId(selected.first());
}

QString TreeDisplay::displayText(std::string_view text) {
    const std::string visible = visibleText(text);
    QString shown = editText(visible);
    // Locale text can still hold characters that break a line on screen (U+0085, U+2028,
    // U+2029 and the other C1 controls in UTF-8); they get visible escapes as well.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar::Category category = shown.at(i).category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            const QString escape =
                QStringLiteral("\\u%1").arg(shown.at(i).unicode(), 4, 16, QLatin1Char('0'));
            shown.replace(i, 1, escape);
            i += escape.size() - 1;
        }
    }
    return shown;
}

QString TreeDisplay::editText(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
