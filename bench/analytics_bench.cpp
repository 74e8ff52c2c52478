// Analytics: a tracker's send on the caller's thread; the dispatcher: hits queued to stored,
// and stored hits drained to a collection server.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// One stored hit as a bare SQLite file keeps it: one row inserted in its own transaction, with the
// store's journal settings. The peer of BM_QueueHitAtStoredCount.
class BareHitTable {
 public:
  explicit BareHitTable(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE hits (id INTEGER PRIMARY KEY, timestamp REAL, parameters BLOB)");
    exec("CREATE INDEX hits_timestamp ON hits (timestamp)");
    sqlite3_prepare_v2(db_, "INSERT INTO hits (timestamp, parameters) VALUES (?, ?)", -1, &insert_,
                       nullptr);
  }
  ~BareHitTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  BareHitTable(const BareHitTable&) = delete;
  BareHitTable& operator=(const BareHitTable&) = delete;

  bool insert(double timestamp, const std::string& parameters) {
    if (!insert_ || !exec("BEGIN")) return false;
    sqlite3_bind_double(insert_, 1, timestamp);
    sqlite3_bind_blob(insert_, 2, parameters.data(), static_cast<int>(parameters.size()),
                      SQLITE_TRANSIENT);
    const bool inserted = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return exec("COMMIT") && inserted;
  }

 private:
  bool exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Queueing a hit with 0 or 2,000 (the store's cap) hits already stored, against the peer: one
// SQLite transaction inserting one row. The two alternate iteration by iteration; the time is
// ours, time_vs_peer the median of the per-iteration ratios (p10 and p90 give the spread). Stored
// hits are counted without reading them, so the cost is the same at both sizes.
void BM_QueueHitAtStoredCount(benchmark::State& state) {
  const auto storedHits = static_cast<int>(state.range(0));
  zvtest::TempHome home;
  auto dispatcher = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
  dispatcher->setDispatchInterval(-1);
  auto& store = *dispatcher->dataStore();
  for (int i = 0; i < storedHits; ++i)
    store.addHit(platform::ValueMap{{"parameters", platform::Value(benchHit(i))}});
  if (!store.save()) return state.SkipWithError("save failed");
  BareHitTable peer(home.path() + "/peer.sqlite");
  const std::string peerRow = platform::Value(benchHit(0)).description();

  std::vector<double> ratios;
  int i = storedHits;
  for (auto _ : state) {
    const double ours = secondsOf([&] {
      dispatcher->queueDispatch(benchHit(i++));
      waitForThread();
    });
    const double theirs = secondsOf([&] {
      if (!peer.insert(i, peerRow)) state.SkipWithError("peer insert failed");
    });
    state.SetIterationTime(ours);
    if (theirs > 0) ratios.push_back(ours / theirs);
    if (storedHits == 0) {
      store.deleteAllHits();
      store.save();
    }
  }
  if (store.hitCount() != storedHits) state.SkipWithError("the store did not keep its size");
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    auto at = [&](double q) { return ratios[static_cast<std::size_t>(q * (ratios.size() - 1))]; };
    state.counters["time_vs_peer"] = at(0.5);
    state.counters["vs_peer_p10"] = at(0.1);
    state.counters["vs_peer_p90"] = at(0.9);
  }
  dispatcher.reset();
  waitForThread();
}
BENCHMARK(BM_QueueHitAtStoredCount)
    ->Arg(0)
    ->Arg(2'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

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
