#include "timetext.h"

#include <ctime>

std::string timeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &local);
    return std::string(buffer, length);
}
