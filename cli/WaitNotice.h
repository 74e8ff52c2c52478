#pragma once

#include <chrono>
#include <string_view>

#include "cli/CommandEnvironment.h"

// One wait of a command, which ends by the command's deadline (or timeoutSeconds after it began
// when the command has none). Once it has lasted the environment's waitNoticeSeconds, one line on
// stderr says what the command waits for ("zorvik: waiting for <what>..."), so that a command
// that waits is never silent for long. Made when the wait begins; used by one thread at a time.
class WaitNotice {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WaitNotice(const CommandEnvironment& environment)
      : environment_(environment),
        start_(Clock::now()),
        deadline_(environment.deadline.value_or(start_ + steadySpan(environment.timeoutSeconds))) {}

  // Whether the line is due: the wait has lasted long enough and nothing was said yet.
  bool due() const;
  // Says what the command waits for when the line is due.
  void waitingFor(std::string_view what);
  // Seconds since the wait began.
  double elapsed() const;
  // When the wait must end, and the seconds left until then (0 once passed).
  Clock::time_point deadline() const { return deadline_; }
  double left() const;
  bool expired() const { return Clock::now() >= deadline_; }

 private:
  const CommandEnvironment& environment_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  bool said_ = false;
};
