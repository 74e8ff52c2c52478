#include "cli/OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/api/ZVConnection.h"
#include "cli/CommandFailure.h"
#include "cli/WaitNotice.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"

namespace fs = std::filesystem;

namespace {

// How often a FIFO without a reader is opened again.
constexpr int kReaderPollMilliseconds = 20;

CommandFailure notWritten(const std::string& path, const std::string& why) {
  return CommandFailure(path + ": not written: " + why);
}

// What a file of that mode is, for a message.
std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// The process's umask, read without changing it (umask(2) would, for every thread).
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// SIGPIPE held back on this thread while it writes to a FIFO, so that a reader that goes away
// fails the write (EPIPE) instead of ending the process; a signal raised meanwhile is taken.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalHeld() {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
};

// Opens a FIFO or a character device for writing without blocking: a FIFO without a reader is
// opened again until one comes or the time-out passes.
int openInPlace(const std::string& path, const CommandEnvironment& environment) {
  WaitNotice notice(environment);
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) throw notWritten(path, std::strerror(errno));
    if (notice.expired()) {
      throw notWritten(path, "it is a FIFO and no reader came within " +
                                 ZVConnection::numberText(environment.timeoutSeconds) + " s");
    }
    notice.waitingFor("a reader of the FIFO " + path);
    ::poll(nullptr, 0, kReaderPollMilliseconds);
  }
}

// Writes into the FIFO or character device at the path, in place.
void writeInPlace(const std::string& path, const platform::Data& bytes,
                  const CommandEnvironment& environment) {
  const int fd = openInPlace(path, environment);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode)))
    throw notWritten(path, "it changed while it was opened");
  const PipeSignalHeld held;
  const WaitNotice wait(environment);
  const std::uint8_t* p = bytes.bytes();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n >= 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, static_cast<int>(std::ceil(wait.left() * 1000))) == 0)
        throw notWritten(path, "its reader took nothing for " +
                                   ZVConnection::numberText(environment.timeoutSeconds) + " s");
    } else if (errno == EPIPE) {
      throw notWritten(path, "its reader closed it");
    } else if (errno != EINTR) {
      throw notWritten(path, std::strerror(errno));
    }
  }
}

}  // namespace

namespace OutputFile {

void write(const std::string& path, const platform::Data& bytes,
           const CommandEnvironment& environment, Links links) {
  struct stat entry {};
  std::optional<struct stat> there;
  if (platform::HomeFolder::lstat(path.c_str(), &entry) == 0) {
    there = entry;
  } else if (errno != ENOENT) {
    throw notWritten(path, std::strerror(errno));
  }
  std::string target = path;
  if (there && S_ISLNK(there->st_mode) && links == Links::Follow) {
    struct stat led {};
    if (::stat(path.c_str(), &led) != 0) {
      throw notWritten(
          path, errno == ENOENT ? "it is a link to nothing" : std::string(std::strerror(errno)));
    }
    there = led;
    // The file the link leads to is replaced, the link stays.
    std::error_code error;
    target = fs::canonical(path, error).string();
    if (error) throw notWritten(path, error.message());
  }
  if (there && (S_ISFIFO(there->st_mode) || S_ISCHR(there->st_mode)))
    return writeInPlace(path, bytes, environment);
  if (there && !S_ISREG(there->st_mode) && !S_ISLNK(there->st_mode))
    throw notWritten(path, "it is " + kindOf(there->st_mode) + ", not a file");
  // A file of the home is private to the user, as all the home's files are.
  const mode_t mode = links == Links::Replace            ? 0600
                      : there && S_ISREG(there->st_mode) ? there->st_mode & 07777
                                                         : 0666 & ~currentUmask();
  if (auto error = platform::FileIO::writeAtomically(target, bytes, mode)) {
    const int code = static_cast<int>(error->code);
    throw notWritten(path, code == EXDEV ? platform::HomeFolder::describeRefusal(code, target)
                                         : std::strerror(code));
  }
}

void makeFolder(const std::string& path) {
  struct stat led {};
  if (::stat(path.c_str(), &led) == 0) {
    if (!S_ISDIR(led.st_mode))
      throw CommandFailure(path + ": not a folder: it is " + kindOf(led.st_mode));
    return;
  }
  struct stat entry {};
  if (errno == ENOENT && ::lstat(path.c_str(), &entry) == 0)
    throw CommandFailure(path + ": not a folder: it is a link to nothing");
  // A folder of the home is made beneath the held home, a link in its way set aside.
  if (platform::HomeFolder::relative(path)) {
    if (auto error = platform::FileIO::makeFolder(path))
      throw CommandFailure(path + ": the folder cannot be made: " + error->localizedDescription());
    return;
  }
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw CommandFailure(path + ": the folder cannot be made: " + error.message());
}

}  // namespace OutputFile
