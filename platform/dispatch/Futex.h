#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// The kernel's wait on a word of memory, for waits that must cost no system call when nobody
// sleeps. Internal to this folder.
namespace futex {

// Sleeps while `word` holds `expected`, at most `seconds` (no limit when negative). May return
// early (a wake-up meant for the word's former user, a signal): callers look again.
void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected, double seconds = -1);
// Wakes up to `count` threads sleeping on `word`. The word's memory may be gone by then: the
// kernel only compares its address.
void wake(const std::atomic<std::uint32_t>& word, int count);

}  // namespace futex

// One thread waits until another has finished something for it. Setting costs a system call only
// when the waiter already sleeps, and nothing is allocated. Set once.
class DoneSignal {
 public:
  void set() {
    if (state_.exchange(kDone, std::memory_order_acq_rel) == kSleeping) futex::wake(state_, 1);
  }
  void wait() {
    while (true) {
      std::uint32_t state = state_.load(std::memory_order_acquire);
      if (state == kDone) return;
      if (state == kPending &&
          !state_.compare_exchange_strong(state, kSleeping, std::memory_order_acquire))
        continue;
      futex::wait(state_, kSleeping);
    }
  }

 private:
  static constexpr std::uint32_t kPending = 0, kSleeping = 1, kDone = 2;
  std::atomic<std::uint32_t> state_{kPending};
};

}  // namespace platform
