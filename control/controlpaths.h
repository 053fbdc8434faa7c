#pragma once

#include <functional>
#include <optional>
#include <string>

// Where the control socket lives when no --control or --socket names it. Both sides read the
// environment through `environment` (a name's value, or nullopt), so tests can make one up.
using Environment = std::function<std::optional<std::string>(const std::string&)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const std::string& name);

// The server's socket: $RUNTIME_DIRECTORY/control when a service manager made that folder (the
// first of them), else $XDG_RUNTIME_DIR/parleyvane/control; nullopt without either.
std::optional<std::string> defaultServerSocket(const Environment& environment);

// The control program's socket: $XDG_RUNTIME_DIR/parleyvane/control when that exists, else the
// system service's /run/parleyvane/control.
std::string defaultClientSocket(const Environment& environment);
