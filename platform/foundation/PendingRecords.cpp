#include "platform/foundation/PendingRecords.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>

#include "platform/foundation/ProcessSignals.h"

namespace platform {

namespace {

std::atomic<int> gHeld{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
  constexpr long kStepNanoseconds = 1'000'000;
  const long steps = static_cast<long>(kInterruptWaitSeconds * 1e9) / kStepNanoseconds;
  for (long i = 0; i < steps && gHeld.load() > 0; ++i) {
    struct timespec step {
      0, kStepNanoseconds
    };
    ::nanosleep(&step, nullptr);
  }
}

void PendingRecords::keepInterruptsOffThisThread() {
  const sigset_t interrupts = ProcessSignals::interrupts();
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

}  // namespace platform
