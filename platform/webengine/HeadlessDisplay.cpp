#include "platform/webengine/HeadlessDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/webengine/ChildProcess.h"

namespace platform::webengine {

namespace {

constexpr const char* kDomain = "HeadlessDisplayErrorDomain";
// The longest real time one look at the server's answer waits, so that a wait measured on a
// clock of the tests' own sees it move.
constexpr int kAnswerSliceMilliseconds = 50;
// The longest answer a server says: a display number and its newline.
constexpr std::size_t kMaxSaid = 12;
// Display numbers picked for servers of ours: above those desktops use, below those a server
// that also listened on TCP could take.
constexpr int kLowestNumber = 1024;
constexpr int kNumbers = 58000;
constexpr int kNumberTries = 64;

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

// Whether the machine's socket folder is one a server of ours may bind its socket in: root's (as
// a desktop's is), or this user's own (made by a server of its own); true when there is none (the
// server makes it). Any other (another user's, who may close it to every other user's pages, or
// what is not a folder) is refused, saying so.
Result<bool> socketFolderIsMissing(const DisplayFolders& folders) {
  struct stat info {};
  if (::lstat(folders.sockets.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    return displayError(5, "the display's socket folder " + folders.sockets +
                               " cannot be read: " + std::strerror(errno));
  }
  const std::string folder = "the display's socket folder " + folders.sockets + " is ";
  if (!S_ISDIR(info.st_mode)) {
    return displayError(5, folder +
                               "not a folder: no display is started with it (root may "
                               "remove it)");
  }
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return displayError(5, folder + "user " + std::to_string(info.st_uid) +
                               "'s, not root's: no display is started in it (its owner or root "
                               "may remove it)");
  }
  return false;
}

}  // namespace

Result<HeadlessDisplay> HeadlessDisplay::launch(const std::string& folder,
                                                const std::string& program,
                                                const std::function<void(const ServerMark&)>& noted,
                                                const DisplayFolders& folders) {
  const std::string executable = findProgram(program);
  if (executable.empty()) return displayError(1, program + " is not installed");
  const auto missing = socketFolderIsMissing(folders);
  if (!missing) return missing.error();
  const auto number = freeDisplayNumber(folders);
  if (!number) return displayError(2, "no free display number for " + program);
  HeadlessDisplay display;
  display.folders_ = folders;
  auto authority = writeAuthority(folder);
  if (!authority) return authority.error();
  display.authorityFile_ = *authority;
  display.mark_.number = *number;
  display.mark_.madeSocketFolder = *missing;
  display.name_ = ":" + std::to_string(*number);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return displayError(2, "cannot make a pipe for " + program);
  // Everything the child needs is made before the fork: it only execs.
  const std::string authFile = *authority;
  // Pages are drawn in software by the engine itself: the display needs no GL of its own, which
  // would load a whole shader compiler into it. The server says its number on descriptor 3 once
  // it is ready.
  const char* argv[] = {executable.c_str(),
                        display.name_.c_str(),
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
  display.mark_.since = std::time(nullptr);
  if (noted) noted(display.mark_);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server is told to end when the thread that started it does, however it ends: it then
    // removes its socket and lock itself (the app's sweeper ends one that does not). No
    // terminal's signal reaches it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    platform::ProcessSignals::resetForExec();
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
  ::setpgid(pid, pid);  // here too, so that the group is the server's before anything looks
  display.pid_ = pid;
  display.answer_ = pipeFds[0];
  // The child is not reaped before this: the handle and its facts are that very process's.
  display.handle_ = childHandle(pid);
  if (const auto facts = processFacts(pid)) {
    display.mark_.group = pid;
    display.mark_.groupStart = facts->start;
    if (noted) noted(display.mark_);
  }
  return display;
}

HeadlessDisplay::Progress HeadlessDisplay::poll() {
  if (ready_) return Progress::Started;
  if (answer_ < 0) {
    if (failure_.empty()) failure_ = "its display did not start";
    return Progress::Failed;
  }
  // The server writes its display number and a newline once it accepts clients.
  for (;;) {
    pollfd p{answer_, POLLIN, 0};
    const int polled = ::poll(&p, 1, 0);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return Progress::Waiting;
    char buffer[16];
    const ssize_t n = polled < 0 ? -1 : ::read(answer_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) said_.append(buffer, static_cast<std::size_t>(n));
    const bool whole = !said_.empty() && said_.back() == '\n';
    if (n > 0 && !whole && said_.size() <= kMaxSaid) continue;
    ::close(std::exchange(answer_, -1));
    // Only the number it was given, in digits: anything else is a server that did not start.
    int said = -1;
    const char* end = said_.data() + said_.size() - 1;
    if (!whole || said_.size() > kMaxSaid || std::from_chars(said_.data(), end, said).ptr != end ||
        said != mark_.number) {
      failure_ = "its display did not start";
      return Progress::Failed;
    }
    // The engine's sandboxed processes reach the display by its socket file only.
    mark_.socket = displaySocketIdentity(mark_.number, folders_);
    if (!mark_.socket) {
      failure_ = "its display's server made no socket in " + folders_.sockets;
      return Progress::Failed;
    }
    ready_ = true;
    return Progress::Started;
  }
}

Result<HeadlessDisplay> HeadlessDisplay::start(const std::string& folder, double waitSeconds,
                                               const std::function<void(pid_t)>& started,
                                               const std::string& program) {
  auto display = launch(folder, program);
  if (!display) return display;
  if (started) started(display->pid());
  const auto clock = Clock::current();
  const double until = clock->uptime() + waitSeconds;
  Progress progress;
  while ((progress = display->poll()) == Progress::Waiting && clock->uptime() < until) {
    pollfd p{display->answerHandle(), POLLIN, 0};
    ::poll(&p, 1, kAnswerSliceMilliseconds);
  }
  if (progress == Progress::Started) return display;
  display->end();
  if (progress == Progress::Waiting) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::max(0.0, waitSeconds));
    return displayError(4, program + " did not start a display within " + seconds + " s");
  }
  return displayError(2, program + " did not start a display (" + display->failure() + ")");
}

HeadlessDisplay::HeadlessDisplay(HeadlessDisplay&& other) noexcept { *this = std::move(other); }

HeadlessDisplay& HeadlessDisplay::operator=(HeadlessDisplay&& other) noexcept {
  if (this != &other) {
    end();
    name_ = std::move(other.name_);
    mark_ = std::exchange(other.mark_, {});
    folders_ = other.folders_;
    ready_ = std::exchange(other.ready_, false);
    failure_ = std::move(other.failure_);
    authorityFile_ = std::move(other.authorityFile_);
    said_ = std::move(other.said_);
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, -1);
    answer_ = std::exchange(other.answer_, -1);
  }
  return *this;
}

HeadlessDisplay::~HeadlessDisplay() { end(); }

bool HeadlessDisplay::signal(int signal) const { return signalChild(handle_, signal); }

void HeadlessDisplay::end(double waitSeconds) {
  if (answer_ >= 0) ::close(std::exchange(answer_, -1));
  if (pid_ <= 0) return;
  const pid_t server = std::exchange(pid_, -1);
  if (handle_ < 0) return;  // no handle: nothing here may signal the number
  // Its group's number stays the server's while it is not reaped.
  if (endServer(mark_, 0, waitSeconds, folders_)) reapChild(server, handle_, 0);
  ::close(std::exchange(handle_, -1));
}

bool endServer(const ServerMark& server, double graceSeconds, double waitSeconds,
               const DisplayFolders& folders) {
  if (!endProcessGroup(server.group, server.groupStart, graceSeconds, waitSeconds)) return false;
  if (server.number < 0) return true;
  if (server.group > 0) {
    removeWhatTheServerLeft(server.group, server.number, server.since, server.socket, folders);
  } else {
    removeDisplayFiles(server.number, server.socket, server.since, folders);
  }
  // The socket folder a server of this user's made goes once empty (another server's socket
  // keeps it). A user's own is always a run's: root's is the machine's, unless the run's made it.
  struct stat info {};
  if (::lstat(folders.sockets.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid() && (server.madeSocketFolder || info.st_uid != 0)) {
    ::rmdir(folders.sockets.c_str());
  }
  return true;
}

namespace {

// Whether `path` is a file of this user's of the kind given, made at `since` or later.
bool madeByUsSince(const std::string& path, mode_t kind, std::time_t since) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind &&
         info.st_uid == ::geteuid() && info.st_mtime >= since;
}

}  // namespace

SocketFate removeDisplayFiles(int number, std::optional<SocketIdentity> socket, std::time_t since,
                              const DisplayFolders& folders) {
  const std::string name = std::to_string(number);
  for (const auto& keymaps : folders.keymaps) {
    const std::string keymap = keymaps + "/server-" + name + ".xkm";
    if (madeByUsSince(keymap, S_IFREG, since)) ::unlink(keymap.c_str());
  }
  const std::string path = folders.sockets + "/X" + name;
  const auto now = displaySocketIdentity(number, folders);
  // The socket it made, or one it made again (a server that resets as its last client goes
  // makes its socket again where it is gone).
  if (!now || (!(socket && *now == *socket) && !madeByUsSince(path, S_IFSOCK, since))) {
    return SocketFate::Other;
  }
  if (anyoneListens(path)) return SocketFate::Listened;
  ::unlink(path.c_str());
  return SocketFate::Removed;
}

std::optional<int> freeDisplayNumber(const DisplayFolders& folders) {
  for (int i = 0; i < kNumberTries; ++i) {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    const int number = kLowestNumber + static_cast<int>(random % kNumbers);
    const std::string name = std::to_string(number);
    struct stat info {};
    if (::lstat((folders.locks + "/.X" + name + "-lock").c_str(), &info) == 0 ||
        ::lstat((folders.sockets + "/X" + name).c_str(), &info) == 0) {
      continue;
    }
    // A server of this network namespace listens in the abstract namespace too.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string abstract = folders.sockets + "/X" + name;
    if (abstract.size() + 1 > sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path + 1, abstract.data(), abstract.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const bool taken =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size())) != 0;
    ::close(fd);
    if (!taken) return number;
  }
  return std::nullopt;
}

std::optional<int> localDisplayNumber(std::string_view name) {
  if (name.starts_with("unix:")) name.remove_prefix(4);
  if (!name.starts_with(":")) return std::nullopt;
  name.remove_prefix(1);
  name = name.substr(0, name.find('.'));
  int number = -1;
  const char* end = name.data() + name.size();
  if (name.empty() || name.size() > 9 || std::from_chars(name.data(), end, number).ptr != end) {
    return std::nullopt;
  }
  return number;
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
  if (display) removeDisplayFiles(*display, socket, since, folders);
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
