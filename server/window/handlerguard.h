#pragma once

#include <functional>

// Runs one handler's work so that no failure escapes into Qt's event loop: a failure is shown in
// the error box instead, and the result says whether the work went through. The window gives
// one to each of its pages.
using HandlerGuard = std::function<bool(const std::function<void()>&)>;
