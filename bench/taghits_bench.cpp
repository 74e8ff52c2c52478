// Draining the tag manager's hit store: 2,000 stored hits sent by the dispatcher, in batches of
// 40, to a loopback server that answers 200, each delivered hit deleted from "TAG.sql".
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/foundation/Clock.h"
#include "tagmanager/container/hits/TAGDispatchUtil.h"
#include "tagmanager/container/hits/TAGDispatcher.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

constexpr int kStoredHits = 2000;

// Runs f through TAGDispatchUtil and hands back what it returned. The result is captured by
// reference, so the true argument must make the call wait until f has run. The return type needs a
// default constructor.
template <class F>
auto onHitThread(F&& f) {
  decltype(f()) result{};
  TAGDispatchUtil::background([&] { result = f(); }, true);
  return result;
}

// Stores the hits in one save, as a store left from earlier runs holds them.
bool storeHits(TAGDataProvider& store, const std::string& url) {
  // One failed insert returns false before the save; otherwise the answer is true when save()
  // reports no error.
  return onHitThread([&] {
    auto& context = *store.context();
    for (int i = 0; i < kStoredHits; ++i) {
      auto object = context.insertNewObject(TAGHit::kEntityName);
      if (!object) return false;
      TAGHit hit(object.value());
      hit.setDispatchURL(url + "?n=" + std::to_string(i));
      hit.setTimestamp(platform::Clock::current()->now());
    }
    return !context.save();
  });
}

void BM_DrainStoredHitsToLoopback(benchmark::State& state) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  server.on("GET", "/hit", zvtest::Reply::text("", 200));
  for (auto _ : state) {
    state.PauseTiming();
    auto dispatcher = TAGDispatcher::create();
    dispatcher->setDispatchInterval(0);
    TAGDispatchUtil::background([] {}, true);
    if (!storeHits(*dispatcher->store(), server.url("/hit"))) {
      state.SkipWithError("could not store the hits");
      return;
    }
    // Drops earlier iterations' requests, so the count checked below covers this drain alone.
    server.clearRequests();
    state.ResumeTiming();

    // One pass starts a dispatch and polls until its operations are gone. With batches of 40,
    // 2,000 hits take about 50 passes, and the 200-microsecond sleeps count in the measured time.
    while (dispatcher->store()->hasHits().value()) {
      dispatcher->dispatch();
      while (!onHitThread([&] { return dispatcher->operations().empty(); })) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }

    state.PauseTiming();
    // The comparison is exact: a hit sent twice fails the run just as a lost one does.
    if (server.requestCount() != kStoredHits) {
      state.SkipWithError("not every hit reached the server");
      return;
    }
    dispatcher.reset();
    TAGDispatchUtil::background([] {}, true);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStoredHits);
  state.counters["connections"] = static_cast<double>(server.connectionCount());
}
// Wall time is reported because requests are sent and answered outside the benchmark's own thread.
BENCHMARK(BM_DrainStoredHitsToLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
