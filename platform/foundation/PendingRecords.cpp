/*
 * Counts the records being held and lets a signal handler wait, up to one shared deadline, for
 * that count to reach zero. The count follows the lifetime of Held objects given out by hold(),
 * and the handler polls it. The remaining functions change the calling thread's signal mask.
 */
#include "platform/foundation/PendingRecords.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/foundation/ProcessSignals.h"

namespace platform {

namespace {

std::atomic<int> gHeld{0};
// An atomic built on a lock could deadlock if the handler interrupted the thread that holds that
// lock.
static_assert(std::atomic<int>::is_always_lock_free);
// When the interrupt's wait ends (monotonic nanoseconds), 0 before the first interrupt.
std::atomic<std::int64_t> gDeadline{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Not copyable, since a copy would lower the count without having raised it.
struct Held {
  Held() { gHeld.fetch_add(1); }
  ~Held() { gHeld.fetch_sub(1); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace

std::shared_ptr<void> PendingRecords::hold() { return std::make_shared<Held>(); }

int PendingRecords::count() { return gHeld.load(); }

void PendingRecords::awaitFromSignalHandler() {
  // The first interrupt sets the end's one deadline; later ones, nested or not, keep it.
  std::int64_t expected = 0;
  const std::int64_t proposed =
      nowNanoseconds() + static_cast<std::int64_t>(kInterruptWaitSeconds * 1e9);
  // Stores only while the deadline is 0. If the first interrupt comes at 10 s, the deadline is 12
  // s, and one at 11 s waits just the remaining second.
  gDeadline.compare_exchange_strong(expected, proposed);
  const std::int64_t until = gDeadline.load();
  while (gHeld.load() > 0) {
    const std::int64_t left = until - nowNanoseconds();
    if (left <= 0) return;
    // Sleeps at most 1 ms before looking at the count again; a sleep cut short by a signal only
    // makes the next check earlier.
    struct timespec step {
      0, static_cast<long>(std::min<std::int64_t>(left, 1'000'000))
    };
    ::nanosleep(&step, nullptr);
  }
}

void PendingRecords::interruptOutlived() { gDeadline.store(0); }

void PendingRecords::keepInterruptsOffThisThread() {
  const sigset_t interrupts = ProcessSignals::interrupts();
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

PendingRecords::InterruptsOff::InterruptsOff() {
  const sigset_t interrupts = ProcessSignals::interrupts();
  pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
}

// Restores the saved mask instead of unblocking, so an inner guard leaves the signals blocked for
// the outer one. It must run on the thread that constructed it.
PendingRecords::InterruptsOff::~InterruptsOff() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace platform
