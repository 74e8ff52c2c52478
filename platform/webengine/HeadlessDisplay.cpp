#include "platform/webengine/HeadlessDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"

namespace platform::webengine {

namespace {

constexpr const char* kDomain = "HeadlessDisplayErrorDomain";
// Where X servers make their socket files.
constexpr const char* kSocketFolder = "/tmp/.X11-unix";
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
// before its watch started leaves its folder (empty: nothing is written in one before its watch
// runs). Only folders of this user, of the app's own form, are looked at; links are not
// followed. A folder whose owner's number is in use again stays.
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

// Whether a socket of any process is bound to the socket file: a file only a process that ended
// was bound to can never be listened on again. A server that is starting is bound (and so
// listed) from the moment its file exists.
bool boundByAnyone(const std::string& path) {
  std::ifstream sockets("/proc/net/unix");
  if (!sockets) return true;
  std::string line;
  std::getline(sockets, line);  // the header
  while (std::getline(sockets, line)) {
    // "Num RefCount Protocol Flags Type St Inode Path": the path, where there is one, last.
    const std::size_t at = line.find(' ' + path);
    if (at != std::string::npos && at + 1 + path.size() == line.size()) return true;
  }
  return false;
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

Result<HeadlessDisplay> HeadlessDisplay::start(const std::string& program, double waitSeconds) {
  const std::string executable = findProgram(program);
  if (executable.empty()) return displayError(1, program + " is not installed");
  auto made = makePrivateFolder("zorvik-display");
  if (!made) return made.error();
  const std::string folder = *made;
  HeadlessDisplay display;
  // The watch that removes the folder however this process ends runs before the secret is
  // written in it.
  display.watch_ = EndWatch::start(folder);
  if (!display.watch_.running()) {
    std::filesystem::remove_all(folder);
    return displayError(2, "cannot watch the display folder");
  }
  auto authority = writeAuthority(folder);
  if (!authority) {
    display.stop();
    return authority.error();
  }
  display.authorityFile_ = *authority;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    display.stop();
    return displayError(2, "cannot make a pipe for " + program);
  }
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
  // The socket files made in the machine's X folder while the server starts: one of them is its
  // own, which it leaves when it is killed before it says its number.
  const int socketsMade = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (socketsMade >= 0) ::inotify_add_watch(socketsMade, kSocketFolder, IN_CREATE);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server ends when this process does, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setsid();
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
    if (socketsMade >= 0) ::close(socketsMade);
    display.stop();
    return displayError(2, "cannot start " + program);
  }
  display.pid_ = pid;
  display.watch_.endServerWithProcess(pid);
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
    display.noteSocketsMade(socketsMade);
    if (socketsMade >= 0) ::close(socketsMade);
    display.stop();
    if (timedOut) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", std::max(0.0, waitSeconds));
      return displayError(4, program + " did not start a display within " + seconds + " s");
    }
    return displayError(2, program + " did not start a display");
  }
  if (socketsMade >= 0) ::close(socketsMade);
  number.pop_back();
  display.name_ = ":" + number;
  struct stat info;
  if (::lstat(display.socketFile().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    display.sockets_.push_back({display.socketFile(), info.st_dev, info.st_ino, true});
  }
  return display;
}

EndWatch EndWatch::start(const std::string& folder) {
  // A process that holds the read end of a pipe whose write end only this process holds: it
  // reads end-of-file when this process ends, however it ends, and then ends the server and the
  // processes it was told of and removes the folder. Until then it reads process numbers from the
  // pipe (a server's negated) and opens a handle on each at once. Only system calls after the
  // fork (and the remover's exec).
  EndWatch watch;
  // Made before the fork: the watcher allocates nothing.
  std::vector<int> handles(Limits::current().pages.displayProcesses);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return watch;
  const char* remover[] = {"/bin/rm", "-rf", "--", folder.c_str(), nullptr};
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::setsid();  // away from the terminal's signals: it ends after this process, not with it
    ::dup2(pipeFds[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
    std::size_t count = 0;
    int server = -1;
    pid_t pid;
    for (;;) {
      ssize_t n = ::read(0, &pid, sizeof pid);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof pid)) break;
      int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid < 0 ? -pid : pid, 0));
      if (handle < 0) continue;
      if (pid < 0 && server < 0) {
        server = handle;
      } else if (count < handles.size()) {
        handles[count++] = handle;
      } else {
        ::close(handle);
      }
    }
    // The server is asked to end, so that it ends its clients' connections in order.
    if (server >= 0) ::syscall(SYS_pidfd_send_signal, server, SIGTERM, nullptr, 0);
    for (std::size_t i = 0; i < count; ++i)
      ::syscall(SYS_pidfd_send_signal, handles[i], SIGKILL, nullptr, 0);
    ::execv(remover[0], const_cast<char* const*>(remover));
    ::_exit(0);
  }
  ::close(pipeFds[0]);
  if (watcher < 0) {
    ::close(pipeFds[1]);
    return watch;
  }
  watch.watcher_ = watcher;
  watch.pipe_ = pipeFds[1];
  return watch;
}

void EndWatch::endWithProcess(pid_t pid) const {
  // One write of a few bytes to a pipe is whole, whoever else writes.
  if (pipe_ >= 0 && pid > 0) (void)!::write(pipe_, &pid, sizeof pid);
}

void EndWatch::endServerWithProcess(pid_t pid) const {
  const pid_t server = -pid;
  if (pipe_ >= 0 && pid > 0) (void)!::write(pipe_, &server, sizeof server);
}

void EndWatch::finish() {
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
  if (watcher_ > 0) {
    ::waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }
}

std::string HeadlessDisplay::folder() const {
  return std::filesystem::path(authorityFile_).parent_path().string();
}

std::string HeadlessDisplay::socketFile() const {
  return name_.empty() ? "" : std::string(kSocketFolder) + "/X" + name_.substr(1);
}

void HeadlessDisplay::noteSocketsMade(int made) {
  if (made < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(made, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if (name.size() < 2 || name[0] != 'X' ||
          name.find_first_not_of("0123456789", 1) != std::string::npos) {
        continue;
      }
      sockets_.push_back({std::string(kSocketFolder) + "/" + name, 0, 0, false});
    }
  }
}

void HeadlessDisplay::removeWhatTheServerLeft() const {
  if (pid_ <= 0 || !ended()) return;
  for (const auto& socket : sockets_) {
    struct stat info;
    if (::lstat(socket.path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const bool same = info.st_dev == socket.device && info.st_ino == socket.inode;
    if (socket.identified ? same : !boundByAnyone(socket.path)) ::unlink(socket.path.c_str());
  }
}

bool HeadlessDisplay::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid_;
}

void HeadlessDisplay::stop() {
  // The watcher signals the server before it is reaped here and removes the folder.
  watch_.finish();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // A moment for the server to remove its socket and lock, then the hard way.
    for (int i = 0; i < 100; ++i) {
      if (ended()) {
        removeWhatTheServerLeft();
        ::waitpid(pid_, nullptr, WNOHANG);
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      removeWhatTheServerLeft();
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (!authorityFile_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(authorityFile_).parent_path(), ignored);
    authorityFile_.clear();
  }
}

}  // namespace platform::webengine
