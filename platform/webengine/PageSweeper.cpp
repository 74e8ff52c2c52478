#include "platform/webengine/PageSweeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/foundation/ProcessSignals.h"
#include "platform/webengine/ChildProcess.h"

namespace platform::webengine {

void execWithChannel(int channel, const char* const argv[], bool ignoreInterrupts) {
  // With `ignoreInterrupts` they stay blocked for good, from the fork (the parent blocked them for
  // it) through the exec: no moment of the child's start takes them.
  platform::ProcessSignals::resetForExec(ignoreInterrupts);
  if (channel == 3)
    ::fcntl(3, F_SETFD, 0);
  else
    ::dup2(channel, 3);  // dup2 clears close-on-exec on the copy
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  ::close_range(4, ~0U, 0);
  ::execv(argv[0], const_cast<char* const*>(argv));
  ::_exit(127);
}

std::string engineProgram(const char* name, const char* built) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = own.parent_path() / name;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return built;
}

PageSweeper PageSweeper::start(const std::string& folder) {
  PageSweeper sweeper;
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return sweeper;
  // Everything the child needs is made before the fork: it only execs.
  const std::string program = engineProgram("zorvik-pagesweeper", ZV_PAGE_SWEEPER_EXECUTABLE);
  const char* argv[] = {program.c_str(), folder.c_str(), nullptr};
  // The child takes no interrupt from its first moment: one sent to every process of the app's
  // as it starts would end it before it could clean up after the others.
  const sigset_t interrupts = platform::ProcessSignals::interrupts();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own: no terminal, no group of the app's reaches it with a signal.
    ::setsid();
    execWithChannel(sockets[1], argv, true);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(sockets[1]);
  if (pid < 0) {
    ::close(sockets[0]);
    return sweeper;
  }
  sweeper.pid_ = pid;
  sweeper.socket_ = sockets[0];
  // Not reaped before this: the handle holds that very process.
  sweeper.handle_ = childHandle(pid);
  return sweeper;
}

PageSweeper::PageSweeper(PageSweeper&& other) noexcept { *this = std::move(other); }

PageSweeper& PageSweeper::operator=(PageSweeper&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, -1);
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

void PageSweeper::end(double waitSeconds) {
  if (socket_ >= 0) ::close(std::exchange(socket_, -1));
  if (pid_ <= 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  if (handle_ < 0) return;  // no handle: nothing here may signal the number
  // Its work is done: the app cleaned up itself.
  signalChild(handle_, SIGKILL);
  reapChild(pid, handle_, waitSeconds);
  ::close(std::exchange(handle_, -1));
}

}  // namespace platform::webengine
