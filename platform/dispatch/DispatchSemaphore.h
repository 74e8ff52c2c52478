#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore. Thread-safe.
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : value_(value) {}
  // Answers whether a waiting thread was woken.
  bool signal();
  // Takes one unit; answers false when timeoutSeconds passed first on the Clock (negative: no
  // limit).
  bool wait(double timeoutSeconds = -1);

 private:
  // Guards the value and the waiter count.
  std::mutex mutex_;
  std::condition_variable available_;
  long value_;
  long waiters_ = 0;
};

}  // namespace platform
