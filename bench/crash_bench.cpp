// The crash recorder's capture of a dying process: every other thread parked, each thread's
// registers and 512-frame walk, names and statistics written to a record file. The crashing app
// waits for it, so it has to stay short with many threads.
//
// Peer: none runs here; the figure is the time one capture takes with 5 and 50 threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kits/crash/recorder/CRKProcess.h"

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
};

__attribute__((noinline)) void descend(int depth, Gate& gate) {
  if (depth > 0) {
    descend(depth - 1, gate);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return;
  }
  std::unique_lock lock(gate.mutex);
  gate.waiting += 1;
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return gate.open; });
}

void BM_CrashCapture(benchmark::State& state) {
  CRKProcessInstallParkingHandler();
  const int threads = static_cast<int>(state.range(0)) - 1;
  Gate gate;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back([&] { descend(512, gate); });
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.waiting == threads; });
  }
  for (auto _ : state) {
    CRKFile file;
    CRKFileInitWithPathMode(&file, "/dev/null", false, false);
    CRKHandler(&file, CRKProcessCurrentThread(), nullptr);
    CRKFileClose(&file);
  }
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  for (auto& worker : workers) worker.join();
}
BENCHMARK(BM_CrashCapture)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
