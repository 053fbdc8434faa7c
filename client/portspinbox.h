#pragma once

#include <QSpinBox>

// A whole-number field whose typed text always ends up as a number in range: on fix-up (focus
// loss, interpretText) a number outside the range goes to the nearer bound and a text that is not
// a whole number becomes 0 (clamped into the range). A plain QSpinBox refuses the keystroke that
// takes a number out of range, so "70000" could never be typed to become 65535.
class PortSpinBox : public QSpinBox {
    Q_OBJECT

public:
    // Corrects to the nearest value rather than back to the previous one.
    explicit PortSpinBox(QWidget* parent = nullptr);

    // Lets an out-of-range whole number stand while it is being typed, so fix-up can clamp it.
    QValidator::State validate(QString& input, int& pos) const override;
    // Turns any text into the number the field will hold: clamped whole number, or 0.
    void fixup(QString& input) const override;
};
