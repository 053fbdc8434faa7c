#include <clocale>

#include "windowtestmain.h"

int main(int argc, char** argv) {
    return runWindowTests(argc, argv, QStringLiteral("ParleyvaneClient"), [] {
        // QApplication adopts the environment's locale; the C time format keeps time texts predictable.
        std::setlocale(LC_TIME, "C");
    });
}
