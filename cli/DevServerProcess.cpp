#include "cli/DevServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/CommandFailure.h"

extern char** environ;

namespace {

// The server's first line of output once it listens: "listening on http://127.0.0.1:PORT".
constexpr std::string_view kListening = "listening on ";
// The longest the server may take to say it listens (it makes its catalogue first), and to end
// once told to (it finishes the requests under way).
constexpr int kStartMilliseconds = 60'000;
constexpr int kStopMilliseconds = 5'000;
// After SIGKILL: only a process stuck in the kernel takes longer, and is left to it.
constexpr int kKilledMilliseconds = 2'000;

// Waits up to `milliseconds` for the process a handle holds to end.
bool endsWithin(int handle, int milliseconds) {
  pollfd gone{handle, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&gone, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return ready == 1;
}

CommandFailure startFailure(const std::string& why) {
  return CommandFailure("the development server did not start: " + why);
}

}  // namespace

DevServerProcess::DevServerProcess(const std::string& dataDirectory) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw startFailure(std::strerror(errno));
  std::string args[] = {ZORVIK_DEVSERVER_EXECUTABLE, "--data", dataDirectory, "--port", "0"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The server keeps its built-in secrets, which the app's bundle holds too: settings meant for
  // another server in this environment are not passed on.
  std::vector<char*> env;
  for (char** variable = environ; *variable; ++variable)
    if (!std::string_view(*variable).starts_with("ZORVIK_DEVSERVER_")) env.push_back(*variable);
  env.push_back(nullptr);
  // Checked here, where the reason can still be told: past the fork only the child knows.
  if (::access(argv[0], X_OK) != 0) {
    const int why = errno;
    close(ends[0]);
    close(ends[1]);
    throw startFailure(std::string(argv[0]) + ": " + std::strerror(why));
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with this process however that ends, a SIGKILL included: the kernel sends
    // it SIGTERM when the thread that forked it ends (the main thread, which lives as long as the
    // process). A parent that ended before the request took effect is no longer its parent.
    // Only async-signal-safe calls here: the process has other threads.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    if (dup2(ends[1], STDOUT_FILENO) < 0) _exit(127);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  const int forkError = errno;
  close(ends[1]);
  output_ = ends[0];
  // Not reaped before this: the handle holds that very process.
  if (pid_ > 0) handle_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pid_ < 0) {
    pid_ = -1;
    stop();
    throw startFailure(std::strerror(forkError));
  }

  // The server reports its own failures on standard error, which it shares with this process,
  // and exits: the line is then cut short.
  std::string line;
  char c = 0;
  for (;;) {
    pollfd readable{output_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, kStartMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stop();
      throw startFailure("it said nothing within " + std::to_string(kStartMilliseconds / 1000) +
                         " s");
    }
    const ssize_t n = read(output_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (!line.starts_with(kListening)) {
    stop();
    throw startFailure(line.empty() ? "it exited without a word" : line);
  }
  baseURL_ = line.substr(kListening.size()) + "/";
}

DevServerProcess::~DevServerProcess() { stop(); }

void DevServerProcess::stop() {
  if (pid_ > 0 && handle_ >= 0) {
    // A stopped server ends too: it is continued to take the SIGTERM, and killed when it does
    // not end in time.
    const auto signal = [&](int number) {
      ::syscall(SYS_pidfd_send_signal, handle_, number, nullptr, 0);
    };
    signal(SIGTERM);
    signal(SIGCONT);
    bool ended = endsWithin(handle_, kStopMilliseconds);
    if (!ended) {
      signal(SIGKILL);
      ended = endsWithin(handle_, kKilledMilliseconds);
    }
    siginfo_t info{};
    if (ended) ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  }
  pid_ = -1;
  if (handle_ >= 0) close(handle_);
  handle_ = -1;
  if (output_ >= 0) close(output_);
  output_ = -1;
}
