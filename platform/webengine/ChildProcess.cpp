#include "platform/webengine/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::webengine {

int childHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool signalChild(int handle, int signal) {
  return handle >= 0 && ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

bool reapChild(pid_t pid, int handle, double seconds) {
  if (handle < 0) return false;
  pollfd gone{handle, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&gone, 1, static_cast<int>(std::max(0.0, seconds) * 1000))) < 0 &&
         errno == EINTR) {
  }
  if (ready != 1) return false;
  // A process whose SIGCHLD is ignored (a launcher's doing) has its children reaped for it.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 || errno == ECHILD;
}

}  // namespace platform::webengine
