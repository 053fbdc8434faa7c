#pragma once

#include <QCoreApplication>
#include <chrono>

#include "PMain.h"

// Runs the event loop until the window's connect attempt has ended and its outcome was handled;
// false when that takes more than a few seconds.
inline bool waitForConnectEnd(TForm1& form) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form.isConnecting()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
