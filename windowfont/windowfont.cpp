/*
 * Builds the windows' font and, on first use, makes the bundled face stand in for WindowFace.
 */
#include "windowfont.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

const QString WindowFace = QStringLiteral("MS Sans Serif");
constexpr int WindowPoints = 8;

// Registers the built-in face once per process and lets it stand in for WindowFace.
void registerBuiltInFace() {
    // The static initializer runs once per process; if the resource fails to load, no substitution
    // is made.
    static const bool registered = [] {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/LiberationSans-Regular.ttf"));
        if (id < 0) {
            return false;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            QFont::insertSubstitution(WindowFace, family);
        }
        return true;
    }();
    (void)registered;
}

}  // namespace

QFont windowFont() {
    registerBuiltInFace();
    QFont font(WindowFace, WindowPoints);
    return font;
}
