/*
 * Turns a QTextEdit's document back into what a test can compare: its plain lines, the character
 * formats of each line's runs, and lines with their leading time removed.
 */
#include "transcriptprobe.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace transcriptprobe {

QStringList lines(const QTextEdit* memo) {
    QStringList result = memo->document()->toPlainText().split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "", and the trailing empty entry is dropped to give a and
    // b.
    if (!result.isEmpty() && result.back().isEmpty()) {
        result.pop_back();
    }
    return result;
}

bool endsWithLineEnd(const QTextEdit* memo) {
    // The last block is empty both when the text ends with a newline and when the document is
    // empty.
    return memo->document()->lastBlock().text().isEmpty();
}

std::vector<Look> looks(const QTextEdit* memo, int line) {
    std::vector<Look> result;
    const QTextBlock block = memo->document()->findBlockByNumber(line);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        Look look;
        // No foreground brush property means the colour is left to the widget, not set on the
        // text.
        look.automaticColor = !format.hasProperty(QTextFormat::ForegroundBrush);
        look.color = format.foreground().color();
        look.pointSize = format.fontPointSize();
        look.families = format.fontFamilies().toStringList();
        result.push_back(look);
    }
    return result;
}

QString withoutTime(const QString& line) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d"));
    const QRegularExpressionMatch match = time.match(line);
    if (!match.hasMatch()) {
        // The prefix makes a line without a time fail any comparison with an expected line.
        return QStringLiteral("!no time: ") + line;
    }
    return line.mid(match.capturedLength());
}

}  // namespace transcriptprobe
