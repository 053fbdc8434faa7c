#pragma once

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
