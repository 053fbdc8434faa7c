#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

class QTextEdit;

// Reads a transcript back the way a user sees it: its lines and the look of each line.
namespace transcriptprobe {

// The lines of the transcript; the empty last line after the final line end is left out.
QStringList lines(const QTextEdit* memo);

// True when the document ends with a line end (or is empty).
bool endsWithLineEnd(const QTextEdit* memo);

// The look of one run of equally formatted characters.
struct Look {
    bool automaticColor = true;
    QColor color;
    qreal pointSize = 0;
    QStringList families;
};

// The looks of the runs that make up line number `line` (0-based).
std::vector<Look> looks(const QTextEdit* memo, int line);

// The line without its leading "HH:MM:SS" time text; a text starting with "!" when it has none.
QString withoutTime(const QString& line);

}  // namespace transcriptprobe
