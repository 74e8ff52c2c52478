#include "platform/webengine/HeadlessDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/foundation/Clock.h"

namespace platform::webengine {

namespace {

constexpr const char* kDomain = "HeadlessDisplayErrorDomain";
// The longest real time one look at the server's answer waits, so that a wait measured on a
// clock of the tests' own sees it move.
constexpr int kAnswerSliceMilliseconds = 50;

Error displayError(int code, const std::string& what) {
  return Error::withDescription(kDomain, code, what);
}

// The program's path on PATH (looked up before forking: the child only execs).
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = ::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t end = std::min(dirs.find(':'), dirs.size());
    std::string candidate = std::string(dirs.substr(0, end)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  return "";
}

void putField(std::string& out, std::string_view field) {
  out += static_cast<char>(field.size() >> 8);
  out += static_cast<char>(field.size() & 0xff);
  out += field;
}

// An authority file holding one cookie valid for any display of this host.
Result<std::string> writeAuthority(const std::string& folder) {
  unsigned char cookie[16];
  if (::getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
    return displayError(3, "no random bytes for the display cookie");
  }
  std::string entry;
  entry += '\xff';  // FamilyWild: any address, any display number
  entry += '\xff';
  putField(entry, "");
  putField(entry, "");
  putField(entry, "MIT-MAGIC-COOKIE-1");
  putField(entry, std::string_view(reinterpret_cast<const char*>(cookie), sizeof cookie));
  std::string file = folder + "/cookie";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return displayError(3, "cannot write the display cookie in " + folder);
  bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::close(fd);
  if (!written) return displayError(3, "cannot write the display cookie in " + folder);
  return file;
}

// The process a private folder's name gives as its owner ("<prefix>-<pid>-XXXXXX"); 0 for a
// name of another form.
pid_t ownerOf(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix ||
      name[prefix.size()] != '-') {
    return 0;
  }
  name.remove_prefix(prefix.size() + 1);
  const auto end = name.find('-');
  if (end == 0 || end == std::string_view::npos || end > 9 || name.size() != end + 7) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, end)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the private folders of `prefix` in `parent` whose owner is gone: a process killed
// outright leaves its folder, with what its page host wrote there (the host ended with it). Only
// folders of this user, of the app's own form, are looked at; links are not followed. A folder
// whose owner's number is in use again stays.
void removeFoldersOfEndedOwners(const std::filesystem::path& parent, std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    const pid_t owner = ownerOf(name, prefix);
    struct stat info;
    if (owner <= 0 || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // its owner (or another) runs
    std::filesystem::remove_all(entry.path(), error);
  }
}

// Whether a process listens on the socket file: a connection to it is not refused (a full
// backlog counts as listening). Never blocks.
bool anyoneListens(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return true;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  ::close(fd);
  return !refused;
}

}  // namespace

Result<std::string> makePrivateFolder(std::string_view prefix) {
  std::error_code error;
  const auto parent = std::filesystem::temp_directory_path(error);
  if (error) {
    const char* given = ::getenv("TMPDIR");
    return displayError(3, "no temporary folder" +
                               (given ? std::string(" (TMPDIR is ") + given + ")" : std::string()) +
                               ": " + error.message());
  }
  removeFoldersOfEndedOwners(parent, prefix);
  std::string folder =
      (parent / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data())) {
    return displayError(3, "cannot make a private folder in the temporary folder " +
                               parent.string() + ": " + std::strerror(errno));
  }
  return folder;
}

Result<HeadlessDisplay> HeadlessDisplay::start(const std::string& folder, double waitSeconds,
                                               const std::function<void(pid_t)>& started,
                                               const std::string& program) {
  const std::string executable = findProgram(program);
  if (executable.empty()) return displayError(1, program + " is not installed");
  HeadlessDisplay display;
  auto authority = writeAuthority(folder);
  if (!authority) return authority.error();
  display.authorityFile_ = *authority;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return displayError(2, "cannot make a pipe for " + program);
  // Everything the child needs is made before the fork: it only execs.
  const std::string authFile = *authority;
  // Pages are drawn in software by the engine itself: the display needs no GL of its own, which
  // would load a whole shader compiler into it.
  const char* argv[] = {executable.c_str(),
                        "-displayfd",
                        "3",
                        "-nolisten",
                        "tcp",
                        "-auth",
                        authFile.c_str(),
                        "-screen",
                        "0",
                        "1280x1024x24",
                        "-extension",
                        "GLX",
                        nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server ends when this process does, however it ends (a stopped server too).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on the copy
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(4, ~0U, 0);
    ::execv(executable.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return displayError(2, "cannot start " + program);
  }
  display.pid_ = pid;
  if (started) started(pid);
  // The server writes its display number and a newline once it accepts clients.
  const auto clock = Clock::current();
  const double until = clock->uptime() + waitSeconds;
  std::string number;
  bool timedOut = false;
  while (number.empty() || number.back() != '\n') {
    if (clock->uptime() >= until) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int polled = ::poll(&p, 1, kAnswerSliceMilliseconds);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[16];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.size() > 12) break;
  }
  ::close(pipeFds[0]);
  if (number.size() < 2 || number.back() != '\n' ||
      number.find_first_not_of("0123456789") != number.size() - 1) {
    // Whoever ends this process's group ends the server and removes what it left.
    ::kill(pid, SIGKILL);
    if (timedOut) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", std::max(0.0, waitSeconds));
      return displayError(4, program + " did not start a display within " + seconds + " s");
    }
    return displayError(2, program + " did not start a display");
  }
  number.pop_back();
  display.name_ = ":" + number;
  return display;
}

std::optional<SocketIdentity> displaySocketIdentity(int number, const DisplayFolders& folders) {
  struct stat info {};
  const std::string socket = folders.sockets + "/X" + std::to_string(number);
  if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return SocketIdentity{info.st_dev, info.st_ino};
}

void removeWhatTheServerLeft(pid_t server, std::optional<int> display, std::time_t since,
                             std::optional<SocketIdentity> socket, const DisplayFolders& folders) {
  if (server <= 0) return;
  if (display && socket) {
    // Still that file (a number may be a new file's since), and nobody listens there.
    const std::string path = folders.sockets + "/X" + std::to_string(*display);
    if (auto now = displaySocketIdentity(*display, folders); now && now->device == socket->device &&
                                                             now->inode == socket->inode &&
                                                             !anyoneListens(path)) {
      ::unlink(path.c_str());
    }
  }
  // A lock file names its server's process in its first line: "     123\n".
  const auto removeIfItsOwn = [&](int number) {
    const std::string lock = folders.locks + "/.X" + std::to_string(number) + "-lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info;
    char text[32] = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                         info.st_uid == ::geteuid() && info.st_mtime >= since;
    const ssize_t got = regular ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    if (got <= 0) return;
    char* end = nullptr;
    const long named = std::strtol(text, &end, 10);
    if (named != server || end == text) return;
    const std::string socket = folders.sockets + "/X" + std::to_string(number);
    struct stat made;
    if (::lstat(socket.c_str(), &made) == 0 && S_ISSOCK(made.st_mode)) ::unlink(socket.c_str());
    ::unlink(lock.c_str());
  };
  if (display) {
    removeIfItsOwn(*display);
    return;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folders.locks, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 8 || name.rfind(".X", 0) != 0 || name.substr(name.size() - 5) != "-lock") {
      continue;
    }
    const std::string digits = name.substr(2, name.size() - 7);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    removeIfItsOwn(std::stoi(digits));
  }
}

}  // namespace platform::webengine
