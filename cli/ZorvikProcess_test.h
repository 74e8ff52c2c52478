#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/ForegroundSpawn.h"

// The executable as a separate process, its output in files of the test's folder; the standard
// descriptors in `closed` are closed instead. `runner`, when given, runs it (a program and its
// arguments that end with the executable's, setpriv to run it as another user, say).
class ZorvikProcess {
 public:
  ZorvikProcess(const std::vector<std::string>& arguments, const std::string& folder, int index,
                const std::vector<int>& closed = {}, const std::vector<std::string>& runner = {})
      : out_(folder + "/out-" + std::to_string(index)),
        err_(folder + "/err-" + std::to_string(index)) {
    std::vector<std::string> all = runner;
    all.push_back(ZORVIK_EXECUTABLE);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
      if (std::find(closed.begin(), closed.end(), fd) != closed.end())
        posix_spawn_file_actions_addclose(&actions, fd);
      else if (fd > 0)
        posix_spawn_file_actions_addopen(&actions, fd, (fd == 1 ? out_ : err_).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, zvtest::ForegroundSpawn().get(), argv.data(),
                          environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Waits for the process to end; answers its exit status.
  int wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits at most that long for the process to end, then kills it; answers whether it ended.
  // `meanwhile`, when given, is called every 20 ms while it waits.
  bool endsWithin(double seconds, const std::function<void()>& meanwhile = nullptr) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    EXPECT_GE(fd, 0);
    pollfd ended{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool done = false;
    for (auto now = std::chrono::steady_clock::now(); !done && now < deadline;
         now = std::chrono::steady_clock::now()) {
      if (meanwhile) meanwhile();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      done = ::poll(&ended, 1,
                    static_cast<int>(meanwhile ? std::min<long long>(20, left) : left)) == 1;
    }
    ::close(fd);
    if (!done) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (done && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    return done;
  }
  // The exit status once endsWithin saw the process end by itself; -1 otherwise.
  int status() const { return status_; }
  pid_t pid() const { return pid_; }
  std::string out() const { return zvtest::readFile(out_); }
  std::string err() const { return zvtest::readFile(err_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};
