#include "platform/dispatch/ClockWait.h"

#include <chrono>

#include "platform/foundation/Clock.h"

namespace platform {

bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 double timeoutSeconds, const std::function<bool()>& predicate) {
  if (timeoutSeconds < 0) {
    condition.wait(lock, predicate);
    return true;
  }
  auto clock = Clock::current();
  if (!clock->isFake())
    return condition.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), predicate);

  const double deadline = clock->uptime() + timeoutSeconds;
  std::mutex* mutex = lock.mutex();
  // Taking the mutex before notifying means the waiter is either before its check or inside
  // wait(), so no advance is lost.
  int listener = clock->addListener([mutex, &condition] {
    std::lock_guard guard(*mutex);
    condition.notify_all();
  });
  bool satisfied;
  while (!(satisfied = predicate()) && clock->uptime() < deadline) condition.wait(lock);
  lock.unlock();
  clock->removeListener(listener);
  lock.lock();
  return satisfied || predicate();
}

}  // namespace platform
