#pragma once

#include <functional>
#include <iosfwd>
#include <limits>

// Where a command writes and how long it may wait. The executable passes the process's streams;
// tests pass string streams and may move a fake clock while a command waits.
struct CommandEnvironment {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Progress lines on long work (exports, downloads); on when stderr is a terminal.
  bool showProgress = false;
  // Called between short slices of the main run loop while a command waits.
  std::function<void()> whileWaiting;
  // Default seconds of real time a command waits for one answer (the --timeout option).
  double timeoutSeconds = 60;
  // After this many seconds of one wait, a line on stderr says what the command waits for
  // ("zorvik: waiting for ..."); the executable says it after a second.
  double waitNoticeSeconds = std::numeric_limits<double>::infinity();
};
