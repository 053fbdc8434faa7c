#pragma once

#include <cstdint>
#include <functional>
#include <thread>

// Clients' answers come before background work.
//
// A connection thread wakes for a line, answers it in microseconds and sleeps again. So the
// connection threads ask the scheduler for short turns, which lets a thread that wakes take the
// processor from one that has run a while. Background work that may run long (the autosave's
// writing) lowers its own priority, so that under load it takes the time the connection threads
// leave. The window thread keeps the normal priority: its work follows what is on screen.
//
// A thread inherits the priority of the thread that starts it, so the server starts its threads
// through start(), which starts them from a starter thread of the priority the process began
// with, made by prepare() before any priority was lowered.
namespace threadpriority {

// Makes the starter thread, once per process; call it before any thread lowers its priority.
void prepare();

// Starts a thread that runs work at the starter's priority. Throws std::system_error when no
// thread can be started.
std::thread start(std::function<void()> work);

// How far a background thread lowers itself below the normal priority by default.
inline constexpr int BackgroundLowering = 5;

// Sets the calling thread's priority `steps` below the starter's (a nice value that much
// higher), so that threads of normal priority take the processor first when both are ready.
// Best effort: a system that refuses leaves the priority as it was.
void lowerCallingThread(int steps = BackgroundLowering);

// The length of turn a thread that serves clients asks for.
inline constexpr std::uint64_t ShortTurnNs = 100'000;

// Asks the scheduler for turns of ShortTurnNs for the calling thread. Best effort: a kernel
// that knows no such request runs the thread as before.
void preferShortTurns();

}  // namespace threadpriority
