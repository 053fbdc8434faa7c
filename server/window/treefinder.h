#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>

#include "treesearch.h"

class QAbstractItemView;
class QLineEdit;
class QWidget;

// The find field under the dialog tree. Ctrl+F opens it (the tree gives up a row's height for
// it), Enter or F3 asks for the next node whose text contains the typed text, Shift+F3 for the
// previous one, Escape closes it. F3 and Shift+F3 work anywhere on the tree's page, also after
// the field was closed, with the text last typed. Typing alone moves nothing.
class TreeFinder : public QObject {
    Q_OBJECT

public:
    using Find = std::function<void(const QString& text, SearchDirection direction)>;

    // Lives as long as page; find is asked for each step with a non-empty text.
    TreeFinder(QWidget* page, QAbstractItemView* tree, Find find);

    // The field, named "FindEdit"; hidden while the finder is closed.
    QLineEdit* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open();
    void close();
    void step(SearchDirection direction);

    QAbstractItemView* m_tree;
    QLineEdit* m_field;
    Find m_find;
    QRect m_treeGeometry;
};
