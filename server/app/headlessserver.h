#pragma once

#include "serveroptions.h"

// Runs the server without a window or a display: only a QCoreApplication, so no platform plugin
// is loaded. It reads the tree, starts listening at once and writes every log line to standard
// output as it happens; it saves in the background like the window. On SIGHUP it saves the tree
// if it changed and goes on serving; on SIGTERM or SIGINT it stops as Stop does, saves the tree
// and ends. Returns the program's exit code: 0 after a clean stop and save, 1 when it could not
// start listening or could not save.
int runHeadless(int& argc, char** argv, const ServerOptions& options);
