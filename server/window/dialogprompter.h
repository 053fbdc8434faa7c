#pragma once

#include <QPointer>
#include <QWidget>

#include "operatorprompter.h"

// The real boxes: a small input dialog and a question message box, both modal and centred on the
// screen, showing every text as plain text.
class DialogPrompter : public OperatorPrompter {
public:
    explicit DialogPrompter(QWidget* owner);

    QString inputQuery(const QString& caption, const QString& prompt, const QString& initial) override;
    bool confirm(const QString& title, const QString& message) override;
    QString chooseFile(const QString& caption, const QString& folder, const QString& filter) override;

private:
    QPointer<QWidget> m_owner;
};
