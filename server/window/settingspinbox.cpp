#include "settingspinbox.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// An optional sign followed by decimal digits, nothing else.
bool isWholeNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return pattern.match(text).hasMatch();
}

}  // namespace

SettingSpinBox::SettingSpinBox(int minimum, int maximum, int value, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setValue(value);
    setSingleStep(1);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State SettingSpinBox::validate(QString& input, int& /*pos*/) const {
    const QString text = input.trimmed();
    if (isWholeNumber(text)) {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (ok && number >= minimum() && number <= maximum()) {
            return QValidator::Acceptable;
        }
    }
    return QValidator::Intermediate;
}

void SettingSpinBox::fixup(QString& input) const {
    input = QString::number(settledValue(input));
}

int SettingSpinBox::valueFromText(const QString& text) const {
    return settledValue(text);
}

int SettingSpinBox::settledValue(const QString& input) const {
    const QString text = input.trimmed();
    if (!isWholeNumber(text)) {
        return minimum();
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok) {
        // More digits than a 64-bit number holds: the sign alone decides the nearer bound.
        return text.startsWith(QLatin1Char('-')) ? minimum() : maximum();
    }
    return static_cast<int>(std::clamp<qlonglong>(number, minimum(), maximum()));
}
