#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

// Window tests run in-process without a display.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Tests close windows and run event loops afterwards; no close may end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
