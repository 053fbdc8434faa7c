#pragma once

#include <chrono>
#include <functional>

#include "askcounts.h"
#include "learningsettings.h"
#include "teachers.h"

// Everything the server keeps about its learning beside the tree: the operator's controls, who
// taught each node and how often each question is asked, with the clock they are stamped by.
// The server owns one and guards all of it with its lock.
struct LearningState {
    LearningSettings settings;
    Teachers teachers;
    AskCounts askCounts;
    // The wall clock to the second; tests put in one they move by hand.
    std::function<std::chrono::sys_seconds()> clock = [] {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    };
};
