#include <gtest/gtest.h>
#include <QApplication>
#include <clocale>
#include <cstdlib>

// Window tests run in-process without a display.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // QApplication adopts the environment's locale; the C time format keeps time texts predictable.
    std::setlocale(LC_TIME, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
