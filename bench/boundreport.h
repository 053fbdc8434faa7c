#pragma once

// The figures the server is held to, each printed on one line of one form beside its floor and
// its bound, which scripts/bench gathers at the end:
//   bound holds | <figure> | <value> | <floor> | <bound>
// A bound is either on the ratio to the floor ("ratio <= 2.00") or on the figure itself, with the
// floor beside it for scale.

#include <cmath>
#include <cstdio>
#include <string>

namespace boundreport {

enum class Kind { AtMost, AtLeast };

inline bool within(double value, double bound, Kind kind) {
    return std::isfinite(value) && (kind == Kind::AtMost ? value <= bound : value >= bound);
}

inline const char* sign(Kind kind) {
    return kind == Kind::AtMost ? "<=" : ">=";
}

inline std::string amount(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

// A bound on value / floor.
inline bool ratio(const char* figure, double value, const char* unit, const char* floorName, double floor,
                  double bound, Kind kind = Kind::AtMost) {
    const double r = value / floor;
    const bool holds = within(r, bound, kind);
    std::printf("bound %-5s | %-58s | %14s | %-34s | ratio %5.2f %s %.2f\n", holds ? "holds" : "FAILS",
                figure, amount(value, unit).c_str(),
                (std::string(floorName) + " " + amount(floor, unit)).c_str(), r, sign(kind), bound);
    std::fflush(stdout);
    return holds;
}

// A bound on the value itself; the floor (NaN for none) is shown for scale.
inline bool absolute(const char* figure, double value, const char* unit, const char* floorName, double floor,
                     double bound, Kind kind = Kind::AtMost) {
    const bool holds = within(value, bound, kind);
    const std::string shownFloor =
        std::isnan(floor) ? std::string(floorName) : std::string(floorName) + " " + amount(floor, unit);
    std::printf("bound %-5s | %-58s | %14s | %-34s | %s %s\n", holds ? "holds" : "FAILS", figure,
                amount(value, unit).c_str(), shownFloor.c_str(), sign(kind), amount(bound, unit).c_str());
    std::fflush(stdout);
    return holds;
}

}  // namespace boundreport
