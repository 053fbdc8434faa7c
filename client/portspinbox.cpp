#include "portspinbox.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// An optional sign followed by decimal digits, nothing else.
bool isWholeNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return pattern.match(text).hasMatch();
}

}  // namespace

PortSpinBox::PortSpinBox(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State PortSpinBox::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state == QValidator::Invalid && isWholeNumber(input.trimmed())) {
        return QValidator::Intermediate;
    }
    return state;
}

void PortSpinBox::fixup(QString& input) const {
    const QString text = input.trimmed();
    if (!isWholeNumber(text)) {
        input = QString::number(std::clamp(0, minimum(), maximum()));
        return;
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok) {
        // More digits than a 64-bit number holds: the sign alone decides the nearer bound.
        input = QString::number(text.startsWith(QLatin1Char('-')) ? minimum() : maximum());
        return;
    }
    input = QString::number(std::clamp<qlonglong>(number, minimum(), maximum()));
}
