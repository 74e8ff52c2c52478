// One launch's lasting pushes to the tag manager's data layer, as a container's lookup macros make
// them (one push of a map with a lifetime for each item of a list): 20,000 pushes, over 100 keys
// pushed again and again and over 20,000 keys each pushed once, from the first push until the
// last value is on disk in Library/tagmanager.db (the real store, in a temporary home), and the
// next launch's replay of what they kept. wall_ms is the time until every value is on disk, cpu_ms
// the CPU time of the whole process for it; rows is what the table keeps.
//
// And one push of a map of 20,000 one-item lists (a lasting value of 20,000 keys), saved at a
// launch over the same map saved at the launch before, which each of its rows supersedes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/home/Sandbox.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/core/TAGLog.h"
#include "testing/TempHome.h"

namespace {

constexpr int kPushes = 20'000;

int storedRows() {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rows = -1;
  const std::string path = platform::Sandbox::library() + "/tagmanager.db";
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM datalayer", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    rows = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

TAGMapPtr lastingPush(int i, int keys) {
  auto text = [](std::string s) { return TAGString::make(std::move(s)); };
  return TAGMap::make({{text("item" + std::to_string(i % keys)),
                        TAGMap::make({{text("id"), TAGNumber::withInt64(i)},
                                      {text("name"), text("n" + std::to_string(i))}})},
                       {text("tm"), TAGMap::make({{text("lifetime"), text("30d")}})}});
}

void LastingPushesInOneLaunch(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  TAGLog::QuietScope quiet;
  double wall = 0;
  double cpu = 0;
  double replay = 0;
  int rows = 0;
  for (auto _ : state) {
    zvtest::TempHome home;
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    {
      auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(
          std::make_shared<TAGDataLayerPersistentStoreImpl>());
      for (int i = 0; i < kPushes; ++i) dataLayer->push(lastingPush(i, keys));
      dataLayer->finishPendingSaves();
    }
    wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu = (bench::cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000;
    rows = storedRows();
    const auto replayStart = std::chrono::steady_clock::now();
    auto next = TAGDataLayer::dataLayerWithPersistentStore(
        std::make_shared<TAGDataLayerPersistentStoreImpl>());
    benchmark::DoNotOptimize(next->get("item0"));
    replay =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - replayStart)
            .count();
  }
  state.counters["wall_ms"] = wall;
  state.counters["cpu_ms"] = cpu;
  state.counters["replay_ms"] = replay;
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * kPushes);
}
BENCHMARK(LastingPushesInOneLaunch)
    ->Arg(100)
    ->Arg(kPushes)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void AMapOfListsSavedAgain(benchmark::State& state) {
  auto text = [](std::string s) { return TAGString::make(std::move(s)); };
  std::vector<TAGMap::Entry> entries;
  for (int i = 0; i < kPushes; ++i) {
    entries.emplace_back(text("k" + std::to_string(i)), TAGList::make({TAGNumber::withInt64(i)}));
  }
  const TAGMapPtr push =
      TAGMap::make({{text("m"), TAGMap::make(std::move(entries))},
                    {text("tm"), TAGMap::make({{text("lifetime"), text("30d")}})}});
  TAGLog::QuietScope quiet;
  double wall = 0;
  int rows = 0;
  for (auto _ : state) {
    zvtest::TempHome home;
    // Limits that hold the map whole.
    auto store = [] {
      return std::make_shared<TAGDataLayerPersistentStoreImpl>(
          "tagmanager.db", 2 * kPushes, std::make_shared<platform::OperationQueue>(), 64ull << 20);
    };
    {
      auto first = TAGDataLayer::dataLayerWithPersistentStore(store());
      first->push(push);
      first->finishPendingSaves();
    }
    auto again = TAGDataLayer::dataLayerWithPersistentStore(store());
    again->get("m");
    const auto start = std::chrono::steady_clock::now();
    again->push(push);
    again->finishPendingSaves();
    wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rows = storedRows();
  }
  state.counters["wall_ms"] = wall;
  state.counters["rows"] = rows;
}
BENCHMARK(AMapOfListsSavedAgain)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
