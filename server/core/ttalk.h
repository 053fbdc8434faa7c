#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lineconnection.h"

// One conversation slot. It is free exactly when nickname is empty and it is not reserved.
struct TTalk {
    std::string nickname;
    std::string lastresponse;
    std::vector<std::string> history;
    std::shared_ptr<LineConnection> connection;
    // When the client named itself, and the say lines received from it since.
    std::chrono::system_clock::time_point since{};
    std::uint64_t lines = 0;
};

// The server's conversation slots: it serves at most this many clients at once, slot 0 first.
inline constexpr int TalkSlotCount = 100;
using TalkTable = std::array<TTalk, TalkSlotCount>;
