#include <gtest/gtest.h>
#include <QCoreApplication>

// The signal watcher needs an event loop; nothing here needs a display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
