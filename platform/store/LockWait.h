#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace platform::store {

// How long a statement waits while another program (a backup, `sqlite3` on the file) holds a lock
// on one of the home's SQLite files: up to its own bound, and never past the run's deadline, so
// a command given --timeout ends by it whatever holds the files.

// The run's deadline (a command's --timeout), or none: any thread.
void setRunDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
// Sets the run's deadline for its life, and none after it.
class RunDeadlineScope {
 public:
  explicit RunDeadlineScope(std::chrono::steady_clock::time_point deadline) {
    setRunDeadline(deadline);
  }
  ~RunDeadlineScope() { setRunDeadline(std::nullopt); }
  RunDeadlineScope(const RunDeadlineScope&) = delete;
  RunDeadlineScope& operator=(const RunDeadlineScope&) = delete;
};
// `own`, or the run's deadline when that comes first.
std::chrono::steady_clock::time_point lockWaitEnd(std::chrono::steady_clock::time_point own);

// A connection's wait for a lock: each time a statement finds the file locked, it waits in short
// slices up to `milliseconds` from then, or the run's deadline, whichever comes first. Outlives
// the connection it is installed on.
class LockWait {
 public:
  explicit LockWait(int milliseconds) : milliseconds_(milliseconds) {}
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  void install(sqlite3* db);
  void setMilliseconds(int milliseconds) { milliseconds_ = milliseconds; }
  int milliseconds() const { return milliseconds_; }

 private:
  static int wait(void* self, int count);

  int milliseconds_;
  std::chrono::steady_clock::time_point until_;
};

}  // namespace platform::store
