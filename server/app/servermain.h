#pragma once

#include <functional>

#include "serveroptions.h"

// The server program's main: reads the command line before any application object exists (so
// --help, --version and mistakes need no display and are answered on standard output or standard
// error), runs the server headless when asked, and otherwise hands the options to runWindow,
// which makes the window's application from argc and argv. Returns the exit code.
int serverMain(int argc, char** argv,
               const std::function<int(int&, char**, const ServerOptions&)>& runWindow);

// The main of the program without a window: the same command line, always headless (--headless
// is taken and changes nothing). Returns the exit code.
int headlessMain(int argc, char** argv);
