#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"

namespace {

// Time from a background thread posting to the main queue until the task runs on the main run
// loop. Benchmarks run on the process's main thread, which drives the main loop here.
void BM_MainQueueHandOff(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::Thread poster("bench.poster");
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    Clock::time_point posted, arrived;
    poster.perform(
        [&] {
          posted = Clock::now();
          platform::dispatchMain([&] {
            arrived = Clock::now();
            ran = true;
          });
        },
        true);
    platform::RunLoop::main().runUntil([&] { return ran.load(); });
    state.SetIterationTime(std::chrono::duration<double>(arrived - posted).count());
  }
}
BENCHMARK(BM_MainQueueHandOff)->UseManualTime();

}  // namespace
