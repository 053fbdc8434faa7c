#include "timetext.h"

#include <ctime>

std::string timeText() {
    // Log lines are written with the server's lock held, many a second: each thread converts and
    // formats the time once a second and copies its text otherwise.
    thread_local std::time_t formattedAt = -1;
    thread_local std::string formatted;
    const std::time_t now = std::time(nullptr);
    if (now != formattedAt) {
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[64];
        const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &local);
        formatted.assign(buffer, length);
        formattedAt = now;
    }
    return formatted;
}
