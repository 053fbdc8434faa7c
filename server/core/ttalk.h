#pragma once

#include <array>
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
};

// The server's conversation slots: it serves at most this many clients at once, slot 0 first.
inline constexpr int TalkSlotCount = 100;
using TalkTable = std::array<TTalk, TalkSlotCount>;
