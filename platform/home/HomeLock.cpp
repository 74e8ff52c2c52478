#include "platform/home/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

// How often a waiting process tries the lock again.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

Error lockError(int code, const std::string& description) {
  return Error::withDescription(kPOSIXErrorDomain, code, description);
}

// Writes this process's id into the lock file (the home's own: the open accepted it).
void nameHolder(int fd) {
  if (::ftruncate(fd, 0) != 0) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

// The process that holds the lock on the folder, as the kernel tells it (/proc/locks); 0 where
// it does not. What the lock file says is not taken: anyone may have written any number there.
long holderOf(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return 0;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (fields >> number >> kind >> mode >> access >> pid >> device && kind == "FLOCK" &&
        device == wanted && pid > 0)
      return pid;
  }
  return 0;
}

}  // namespace

Result<std::unique_ptr<HomeLock>> HomeLock::acquire(
    const std::string& home, double timeoutSeconds,
    const std::function<void(long holderPid)>& whileWaiting) {
  if (auto error = Sandbox::makeFolder(home)) return *error;
  const std::string path = home + "/" + kFileName;
  // Beneath the held home; a link, a hard link, a FIFO, a device or a folder in the lock's place
  // is set aside: the lock is only ever a file of the home's own.
  int fd = HomeFolder::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (const int code = fd < 0 ? errno : 0;
      code && (HomeFolder::setAsideRefused(path, code) ||
               ((code == EISDIR || code == ENXIO) && FileIO::keepAsideReplacingOlder(path))))
    fd = HomeFolder::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int code = errno;
    return lockError(
        code, "Cannot open the lock file " + path + ": " + HomeFolder::describeRefusal(code));
  }
  ::fchmod(fd, 0600);  // private to the user whatever the umask
  // The lock is taken on the home's folder itself, opened anew beneath the held home: a folder
  // has one name, so no second name (a hard link to the file above) can copy it.
  const int folder = HomeFolder::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (folder < 0) {
    const int code = errno;
    ::close(fd);
    return lockError(code, "Cannot open the app home " + home +
                               " to lock it: " + HomeFolder::describeRefusal(code));
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    // The folder, then the file too: a run of an earlier build locks only the file, and waits
    // for this one (or this one for it) while a home is upgraded.
    int code = ::flock(folder, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (code == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      code = errno;
      ::flock(folder, LOCK_UN);
    }
    if (code == 0) {
      nameHolder(fd);
      return std::unique_ptr<HomeLock>(new HomeLock(folder, fd));
    }
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      ::close(folder);
      if (code != EWOULDBLOCK)
        return lockError(code, "Cannot lock " + home + ": " + std::strerror(code));
      return lockError(code, "Another process is working in the app home " + home);
    }
    if (whileWaiting) whileWaiting(holderOf(folder));
    std::this_thread::sleep_for(kRetryInterval);
  }
}

HomeLock::~HomeLock() {
  ::close(holder_);
  ::close(folder_);
}

}  // namespace platform
