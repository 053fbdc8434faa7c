#pragma once

#include <string>

// The current local time in the locale's long time format (strftime "%X"), as it stands at the
// start of log, history and transcript lines.
std::string timeText();
