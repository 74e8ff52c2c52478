#pragma once

#include <chrono>
#include <string_view>

#include "cli/CommandEnvironment.h"

// One wait of a command. Once it has lasted the environment's waitNoticeSeconds, one line on
// stderr says what the command waits for ("zorvik: waiting for <what>..."), so that a command
// that waits is never silent for long. Made when the wait begins; used by one thread at a time.
class WaitNotice {
 public:
  explicit WaitNotice(const CommandEnvironment& environment)
      : environment_(environment), start_(std::chrono::steady_clock::now()) {}

  // Whether the line is due: the wait has lasted long enough and nothing was said yet.
  bool due() const;
  // Says what the command waits for when the line is due.
  void waitingFor(std::string_view what);
  // Seconds since the wait began.
  double elapsed() const;

 private:
  const CommandEnvironment& environment_;
  std::chrono::steady_clock::time_point start_;
  bool said_ = false;
};
