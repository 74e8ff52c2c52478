/*
 * Gives one process at a time exclusive hold of an app home, through flock on a file inside it.
 * acquire makes the folder, opens the file and polls until it has the lock or the time runs out.
 * The HomeLock it returns owns the descriptor, and destroying it closes that, which ends the lock.
 */
#include "platform/app/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/app/Sandbox.h"

namespace platform {

namespace {

// How often a waiting process tries the lock again.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

Error lockError(int code, const std::string& description) {
  return Error::withDescription(kPOSIXErrorDomain, code, description);
}

}  // namespace

Result<std::unique_ptr<HomeLock>> HomeLock::acquire(const std::string& home,
                                                    double timeoutSeconds) {
  if (auto error = Sandbox::makeFolder(home)) return *error;
  const std::string path = home + "/" + kFileName;
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the lock
  // on.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    return lockError(code, "Cannot open the lock file " + path + ": " + std::strerror(code));
  }
  ::fchmod(fd, 0600);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<HomeLock>(new HomeLock(fd));
    const int code = errno;
    if (code == EINTR) continue;
    // The deadline is checked after a try, so a timeout of 0 still makes one attempt.
    if (code != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (code != EWOULDBLOCK)
        return lockError(code, "Cannot lock " + path + ": " + std::strerror(code));
      return lockError(code, "Another process is working in the app home " + home);
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

// The file stays on disk; only the lock goes.
HomeLock::~HomeLock() { ::close(fd_); }

}  // namespace platform
