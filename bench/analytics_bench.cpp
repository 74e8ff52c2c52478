// Analytics: a tracker's send on the caller's thread; the dispatcher: hits queued to stored,
// and stored hits drained to a collection server.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLMemoryClientIdStore.h"
#include "analytics/ANLTrackerImpl.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

platform::ValueMap benchHit(int i) {
  return platform::ValueMap{{"&t", "event"},          {"&tid", "TR-1"},
                            {"&cid", "bench-client"}, {"&ec", "ringtones"},
                            {"&ea", "preview"},       {"&el", "ringtone " + std::to_string(i)}};
}

void waitForThread() {
  ANL::thread().perform([] {}, true);
}

// Queueing: sampling, numbering (the properties store) and storing (one save per hit).
void BM_QueueHitToStored(benchmark::State& state) {
  zvtest::TempHome home;
  auto dispatcher = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
  dispatcher->setDispatchInterval(-1);
  int i = 0;
  for (auto _ : state) {
    dispatcher->queueDispatch(benchHit(i++));
    waitForThread();
  }
  state.SetItemsProcessed(state.iterations());
  dispatcher.reset();
  waitForThread();
}
BENCHMARK(BM_QueueHitToStored)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2,000 stored hits sent 20 per gzip request to a loopback server, the default completion
// handler chaining one request after another.
void BM_Drain2000StoredHits(benchmark::State& state) {
  zvtest::LoopbackServer server;
  server.on("POST", "/batch", zvtest::Reply::text(""));
  server.on("*", "/collect", zvtest::Reply::text(""));
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<zvtest::TempHome>();
    auto dispatcher = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
    dispatcher->setDispatchInterval(-1);
    dispatcher->setCollectionURLs(server.baseURL(), server.baseURL());
    for (int i = 0; i < 2'000; ++i)
      dispatcher->dataStore()->addHit(
          platform::ValueMap{{"parameters", platform::Value(benchHit(i))}});
    if (!dispatcher->dataStore()->save()) state.SkipWithError("save failed");
    state.ResumeTiming();

    dispatcher->dispatch();
    bool drained = platform::RunLoop::main().runUntil(
        [&] { return dispatcher->dataStore()->hitCount() == 0; }, 120);
    if (!drained) state.SkipWithError("hits left after 120 s");

    state.PauseTiming();
    dispatcher.reset();
    waitForThread();
    home.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2'000);
}
BENCHMARK(BM_Drain2000StoredHits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps only the last model: the caller's share of a send (throttle, screen counter, usage
// letters, the overridden copy of the model) without the dispatcher's work on its own thread.
class DiscardingSender : public ANLDispatchSender {
 public:
  void queueDispatch(platform::ValueMap) override {}
  void queueModel(std::shared_ptr<ANLTrackerModel> model) override { last_ = std::move(model); }
  std::shared_ptr<ANLClientIdStore> clientIdStore() const override { return store_; }
  void dispatch() override {}
  void dispatchWithCompletionHandler(ANLDispatchCompletionHandler) override {}
  double dispatchInterval() const override { return 0; }
  void setDispatchInterval(double) override {}
  std::string clientId() const override { return store_->clientId(); }

 private:
  std::shared_ptr<ANLTrackerModel> last_;
  std::shared_ptr<ANLClientIdStore> store_ = std::make_shared<ANLMemoryClientIdStore>();
};

// send: runs on the main thread; it must stay in microseconds.
void BM_TrackerSend(benchmark::State& state) {
  ANLTrackerImpl tracker(std::make_shared<DiscardingSender>(), "TR-1");
  tracker.set("&tid", "TR-4821579-17");
  tracker.set("&cd", "Main");
  platform::ValueMap hit{{"&t", "event"}};
  for (int i = 1; hit.size() < static_cast<std::size_t>(state.range(0)); ++i) {
    hit.set("&cd" + std::to_string(i), "value number " + std::to_string(i));
  }
  for (auto _ : state) {
    tracker.setTrackingCredits(ANLTrackerImpl::kMaxTrackingCredits);
    tracker.send(hit);
  }
}
BENCHMARK(BM_TrackerSend)->Arg(10)->Arg(50);

}  // namespace
