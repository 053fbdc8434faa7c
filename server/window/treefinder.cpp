/*
 * Adds a hidden line edit under a tree and three page-wide shortcuts: opening shrinks the tree to
 * make room, Enter and the find-next and find-previous keys pass the text to the Find callback,
 * and Escape, caught by the event filter, gives the tree back its saved geometry.
 */
#include "treefinder.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>

namespace {

constexpr int FieldHeight = 22;
constexpr int Gap = 2;

}  // namespace

TreeFinder::TreeFinder(QWidget* page, QAbstractItemView* tree, Find find)
    : QObject(page), m_tree(tree), m_field(new QLineEdit(page)), m_find(std::move(find)) {
    m_field->setObjectName(QStringLiteral("FindEdit"));
    m_field->setPlaceholderText(QStringLiteral("Find"));
    m_field->hide();
    m_field->installEventFilter(this);

    auto* const open = new QShortcut(QKeySequence::Find, page, this, &TreeFinder::open);
    auto* const next =
        new QShortcut(QKeySequence::FindNext, page, this, [this] { step(SearchDirection::Forward); });
    auto* const previous =
        new QShortcut(QKeySequence::FindPrevious, page, this, [this] { step(SearchDirection::Backward); });
    for (QShortcut* const shortcut : {open, next, previous}) {
        // WidgetWithChildrenShortcut keeps the keys live wherever focus is inside page, also while
        // the field is hidden.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(m_field, &QLineEdit::returnPressed, this, [this] { step(SearchDirection::Forward); });
}

void TreeFinder::open() {
    if (m_field->isHidden()) {
        m_treeGeometry = m_tree->geometry();
        QRect shorter = m_treeGeometry;
        // With the tree 273 high from top 0, it becomes 249 high (bottom 248) and the field takes
        // 251 to 272, inside the old area.
        shorter.setHeight(m_treeGeometry.height() - FieldHeight - Gap);
        m_tree->setGeometry(shorter);
        m_field->setGeometry(m_treeGeometry.left(), shorter.bottom() + 1 + Gap, m_treeGeometry.width(),
                             FieldHeight);
        m_field->show();
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void TreeFinder::close() {
    if (m_field->isHidden()) {
        return;
    }
    m_field->hide();
    // The geometry saved at open comes back, so a change made to the tree while the field shows is
    // undone.
    m_tree->setGeometry(m_treeGeometry);
    m_tree->setFocus(Qt::OtherFocusReason);
}

void TreeFinder::step(SearchDirection direction) {
    if (!m_field->text().isEmpty()) {
        m_find(m_field->text(), direction);
    }
}

bool TreeFinder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        // Escape is consumed here so it goes no further than the field.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
