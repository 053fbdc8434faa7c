#include "windowtestmain.h"

int main(int argc, char** argv) {
    return runWindowTests(argc, argv, QStringLiteral("Parleyvane"), [] {
        // Tests close windows and run event loops afterwards; no close may end the application.
        QApplication::setQuitOnLastWindowClosed(false);
    });
}
