#include "platform/store/LockWait.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::store {

namespace {

using Clock = std::chrono::steady_clock;

// The deadline's count since the clock's epoch; the largest count means none.
std::atomic<Clock::rep> runDeadline{Clock::time_point::max().time_since_epoch().count()};

}  // namespace

void setRunDeadline(std::optional<Clock::time_point> deadline) {
  runDeadline = deadline.value_or(Clock::time_point::max()).time_since_epoch().count();
}

Clock::time_point lockWaitEnd(Clock::time_point own) {
  return std::min(own, Clock::time_point(Clock::duration(runDeadline.load())));
}

void LockWait::install(sqlite3* db) { sqlite3_busy_handler(db, &LockWait::wait, this); }

int LockWait::wait(void* self, int count) {
  auto& lockWait = *static_cast<LockWait*>(self);
  const auto now = Clock::now();
  // The first call of a lock's wait sets its end.
  if (count == 0) lockWait.until_ = lockWaitEnd(now + std::chrono::milliseconds(lockWait.milliseconds_));
  if (now >= lockWait.until_) return 0;
  // Short slices first, so a lock held for an instant costs an instant.
  const auto slice = std::chrono::milliseconds(std::min(1 << std::min(count, 5), 25));
  std::this_thread::sleep_for(std::min<Clock::duration>(slice, lockWait.until_ - now));
  return 1;
}

}  // namespace platform::store
