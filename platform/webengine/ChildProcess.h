#pragma once

#include <sys/types.h>

namespace platform::webengine {

// A handle (pidfd) on `pid`, a child of this process not reaped yet, so that it holds that very
// process; -1 when none could be had.
int childHandle(pid_t pid);
// Sends `signal` through the handle: to that process or to none, never to another that took its
// number since.
bool signalChild(int handle, int signal);
// Waits up to `seconds` for the child the handle holds to end, and reaps it (where the kernel did
// not already, for a process that ignores SIGCHLD); false when it did not end in time (a process
// stuck in the kernel: left to it).
bool reapChild(pid_t pid, int handle, double seconds);

}  // namespace platform::webengine
