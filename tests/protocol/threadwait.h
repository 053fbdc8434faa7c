#pragma once

#include <sys/types.h>

// Waits (a few seconds at most) until the thread with this kernel id sleeps in a system call, so a
// test can act on a thread that is really blocked rather than one that is about to block.
// True when it was seen sleeping.
bool waitUntilThreadSleeps(pid_t threadId);
