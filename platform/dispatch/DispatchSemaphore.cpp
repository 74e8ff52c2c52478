/*
 * Keeps a mutex-guarded count that signals raise and successful waits lower, sleeping while no
 * unit is left.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/ClockWait.h"

namespace platform {

bool DispatchSemaphore::signal() {
  std::lock_guard lock(mutex_);
  ++value_;
  available_.notify_one();
  return waiters_ > 0;
}

bool DispatchSemaphore::wait(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  bool got = waitOnClock(lock, available_, timeoutSeconds, [this] { return value_ > 0; });
  --waiters_;
  // A wait that timed out took no unit.
  if (got) --value_;
  return got;
}

}  // namespace platform
