#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>

// Seconds as a span of the steady clock, which the waits of a command are measured on.
inline std::chrono::steady_clock::duration steadySpan(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// Where a command writes and how long it may wait. The executable passes the process's streams;
// tests pass string streams and may move a fake clock while a command waits.
struct CommandEnvironment {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Progress lines on long work (exports, downloads); on when stderr is a terminal.
  bool showProgress = false;
  // Called between short slices of the main run loop while a command waits.
  std::function<void()> whileWaiting;
  // Seconds of real time all the waits of a command take together (the --timeout option).
  double timeoutSeconds = 60;
  // When the command's waits end: timeoutSeconds after it started. Every wait draws from it; the
  // end of the run (its uploads and usage hits) gets a short grace past it. Unset: each wait may
  // take timeoutSeconds of its own.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  void startDeadline() { deadline = std::chrono::steady_clock::now() + steadySpan(timeoutSeconds); }
  // After this many seconds of one wait, a line on stderr says what the command waits for
  // ("zorvik: waiting for ..."); the executable says it after a second.
  double waitNoticeSeconds = std::numeric_limits<double>::infinity();
  // The process ends with the command (the executable): a run that is not verbose keeps the log
  // silent past its session, so that a kit's thread still finishing a request writes nothing
  // after the command's last line.
  bool endsWithProcess = false;
};
