#include "cli/DevServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  output_ = ends[0];
  if (spawned != 0) {
    pid_ = -1;
    stop();
    throw startFailure(std::string(argv[0]) + ": " + std::strerror(spawned));
  }

  // The server reports its own failures on standard error, which it shares with this process,
  // and exits: the line is then cut short.
  std::string line;
  char c = 0;
  for (;;) {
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
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
}
