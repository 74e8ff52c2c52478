#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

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

// What the machine says of a process now.
struct ProcessFacts {
  pid_t group = 0;
  // When it started, in clock ticks after the machine's start: with its number, it names that
  // very process.
  unsigned long long start = 0;
  uid_t owner = 0;
  bool running = false;  // not ended (an ended one waits to be reaped)
};
// None for a process that is gone, however far its reading got (one that ends while its facts
// are read is gone: never an exception).
std::optional<ProcessFacts> processFacts(pid_t pid);
// The whole of a small file of the kernel's (/proc), read with read(2); none when it cannot be
// opened or a read fails (a process that ended meanwhile answers ESRCH).
std::optional<std::string> readKernelFile(const std::string& path);

// Ends the process group `group` whose leader started at `leaderStart` (ProcessFacts::start):
// every process of this user's in it started since, however far from the leader (a wrapper's
// children, a helper's, a stopped one), killed through a handle on it once `graceSeconds` passed
// without its own end. Waits for the last of them to end, `waitSeconds` at most; true once none
// runs. A group whose number another process took (its leader ended, with every member) is
// another's: nothing of it is touched.
bool endProcessGroup(pid_t group, unsigned long long leaderStart, double graceSeconds,
                     double waitSeconds);

}  // namespace platform::webengine
