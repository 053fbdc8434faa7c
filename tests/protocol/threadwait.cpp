#include "threadwait.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The state letter of /proc/self/task/<id>/stat, which follows the parenthesised command name.
char threadState(pid_t threadId) {
    std::ifstream file("/proc/self/task/" + std::to_string(threadId) + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

bool waitUntilThreadSleeps(pid_t threadId) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (threadState(threadId) == 'S') {
            return true;
        }
        // The kernel offers no notice of another thread going to sleep; look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
