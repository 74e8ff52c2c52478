// The event-analytics kit's file work: appending a lifecycle event (its JSON, its line and the
// write, which blocks the caller for priorities 0 and 1), the caller's wait for an event through
// the controller, the gzip of a 1 MB log file at packaging, and one maintenance run over 100
// closed fragments (packaged, uploaded to a loopback server, pruned and cleaned up).
//
// Peer of the gzip: platform::Compression::gzip of the same bytes in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsController.h"
#include "kits/tally/CRKAnalyticsGzipFile.h"
#include "kits/tally/CRKEventLogEvent.h"
#include "kits/tally/CRKEventLogFile.h"
#include "kits/tally/CRKTallyEvent.h"
#include "platform/app/Application.h"
#include "platform/foundation/Compression.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Environment.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/TempHome.h"
#include "testing/LoopbackServer.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  fs::path folder = fs::temp_directory_path() / (name + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

void reportPercentiles(benchmark::State& state, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["p50_us"] = times[times.size() / 2];
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// Counters: p50_us and p99_us of one append.
void BM_TallyAppendLifecycleEvent(benchmark::State& state) {
  fs::path folder = scratch("zv-tally-append-");
  platform::EnvironmentScope environment;
  environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()));
  auto file = CRKEventLogEventFile::open((folder / "1.log").string());
  std::vector<double> times;
  std::uint64_t timestamp = 1700000000000;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto event = CRKAnalyticsApplicationLifecycleEvent::launched(
        ++timestamp, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    benchmark::DoNotOptimize(file->appendEvent(*event));
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  reportPercentiles(state, times);
  file.reset();
  fs::remove_all(folder);
}
BENCHMARK(BM_TallyAppendLifecycleEvent)->Iterations(2000);

std::string logBytes() {
  std::string bytes;
  std::mt19937 random(1);
  while (bytes.size() < (1 << 20)) {
    bytes += std::to_string(1700000000000 + random() % 100000) +
             "\tapp_launched\t47\t{\"eventId\":\"" + std::to_string(random()) + "\"}\n";
  }
  bytes.resize(1 << 20);
  return bytes;
}

void BM_TallyGzipLogFile(benchmark::State& state) {
  std::string bytes = logBytes();
  std::FILE* source = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), source);
  for (auto _ : state) {
    std::rewind(source);
    std::FILE* target = std::tmpfile();
    benchmark::DoNotOptimize(CRKAnalyticsGzipFile(source, target));
    std::fclose(target);
  }
  std::fclose(source);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TallyGzipLogFile)->Unit(benchmark::kMillisecond);

void BM_TallyGzipLogFilePeer(benchmark::State& state) {
  std::string bytes = logBytes();
  for (auto _ : state) benchmark::DoNotOptimize(platform::Compression::gzip(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TallyGzipLogFilePeer)->Unit(benchmark::kMillisecond);

// Counters: p50_us and p99_us on the calling thread of a priority-1 lifecycle event (it waits for
// its line) and of a custom event (handed to the low-priority queue).
void BM_TallyControllerEventLatency(benchmark::State& state) {
  fs::path folder = scratch("zv-tally-controller-");
  platform::EnvironmentScope environment;
  environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()));
  Dazudi::resetForTesting();
  auto controller =
      CRKAnalyticsController::make("BENCH", (folder / "analytics").string(), std::nullopt);
  const bool custom = state.range(0) == 1;
  std::vector<double> times;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (custom) {
      controller->logCustomEvent(CRKTallyCustomEvent::make("tap", {{"screen", "home"}}));
    } else {
      controller->applicationLifecycleEvent(platform::kApplicationDidEnterBackgroundNotification);
    }
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  reportPercentiles(state, times);
  controller->sessionMaintenanceQueue()->sync([] {});
  controller.reset();
  Dazudi::resetForTesting();
  fs::remove_all(folder);
}
BENCHMARK(BM_TallyControllerEventLatency)->Arg(0)->Arg(1)->Iterations(2000);

// Runs one maintenance step and waits for its completion; false when it failed or hung.
bool runTallyStep(CRKAnalyticsController& controller,
                  void (CRKAnalyticsController::*step)(CRKAnalyticsController::Completion)) {
  auto done = std::make_shared<platform::DispatchSemaphore>();
  auto failed = std::make_shared<bool>(false);
  (controller.*step)([done, failed](platform::OptionalError error) {
    *failed = error.has_value();
    done->signal();
  });
  return done->wait(60) && !*failed;
}

// One maintenance run over 100 closed fragments of two events each (two log files per fragment),
// every upload accepted by a loopback server. Setting up the fragments is not timed.
void BM_TallyMaintenanceOf100Fragments(benchmark::State& state) {
  platform::net::registerURLSessionClasses();
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  fs::path folder = scratch("zv-tally-maintenance-");
  platform::EnvironmentScope environment;
  environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()));
  Dazudi::resetForTesting();
  auto controller =
      CRKAnalyticsController::make("BENCH", (folder / "analytics").string(), std::nullopt);
  controller->setSettings(platform::Value::map(
      {{"features", platform::Value::map({{"collect_analytics", true}})},
       {"analytics", platform::Value::map({{"url", server.url("/events")},
                                           {"track_custom_events", true},
                                           {"max_pending_send_file_count", 1000},
                                           {"sampling_rate", 1}})}}));
  const auto fragments = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t i = 0; i < fragments; ++i) {
      controller->logAppLaunched();
      controller->logCustomEvent(CRKTallyCustomEvent::make("tap", {{"screen", "home"}}));
      if (!runTallyStep(*controller, &CRKAnalyticsController::openNewSessionFragment))
        return state.SkipWithError("a fragment could not be closed");
    }
    const auto requests = server.requestCount();
    state.ResumeTiming();
    if (!runTallyStep(*controller, &CRKAnalyticsController::maintainSessionFragments))
      return state.SkipWithError("the maintenance run failed");
    state.PauseTiming();
    // The run's own new fragment is one more.
    if (server.requestCount() < requests + static_cast<std::size_t>(fragments))
      return state.SkipWithError("not every fragment was uploaded");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * fragments);
  controller->sessionMaintenanceQueue()->sync([] {});
  controller.reset();
  Dazudi::resetForTesting();
  fs::remove_all(folder);
}
BENCHMARK(BM_TallyMaintenanceOf100Fragments)
    ->Arg(100)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
