#pragma once

// What the benchmarks read of their own process: elapsed time, processor time and resident memory.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace processclock {

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// User and system time in seconds of the process (RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD).
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

inline double residentMegabytes() {
    return static_cast<double>(residentBytes()) / (1024.0 * 1024.0);
}

}  // namespace processclock
