#pragma once

#include <QSpinBox>

// A whole-number setting field that accepts whatever is typed and settles it when editing ends
// (focus loss, Enter): a number outside the range becomes the nearer bound, and a text that is
// not a whole number becomes the minimum. A plain QSpinBox would refuse the keystrokes instead,
// or fall back to the previous value.
class SettingSpinBox : public QSpinBox {
    Q_OBJECT

public:
    SettingSpinBox(int minimum, int maximum, int value, QWidget* parent);

    // Lets any text stand while it is typed; only a whole number in range is final.
    QValidator::State validate(QString& input, int& pos) const override;
    // Turns the typed text into the number the field will hold.
    void fixup(QString& input) const override;
    // Reads the typed text the way fixup settles it.
    int valueFromText(const QString& text) const override;

private:
    int settledValue(const QString& text) const;
};
