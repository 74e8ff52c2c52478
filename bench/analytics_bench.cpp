// Analytics: a tracker's send on the caller's thread; the dispatcher: hits queued to stored,
// and stored hits drained to a collection server.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLMemoryClientIdStore.h"
#include "analytics/ANLTrackerImpl.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/store/ValueCoder.h"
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

// The peer of BM_QueueHitAtStoredCount: the same job done with bare SQLite, one transaction per
// hit. Its file has the hit table of the store's own file (schema copied from it: the key that
// never reuses a number, the timestamp index) and the store's journal settings; each transaction
// inserts the same bytes the store writes for a hit and, at the cap, deletes the oldest row, as
// the store keeps its size. What the peer leaves out is ours alone: the hit number in its own file,
// the hand-off to the analytics thread and the objects around the rows.
class BareHitTable {
 public:
  BareHitTable(const std::string& path, const std::string& schemaSource, int cap) : cap_(cap) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(schemaSource.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      sqlite3_exec(
          source, "SELECT sql FROM sqlite_master WHERE tbl_name = 'ANLHit' AND sql IS NOT NULL",
          [](void* db, int, char** sql, char**) {
            return sqlite3_exec(static_cast<sqlite3*>(db), sql[0], nullptr, nullptr, nullptr);
          },
          db_, nullptr);
    sqlite3_close(source);
    sqlite3_prepare_v2(db_, "INSERT INTO ANLHit (timestamp, parameters) VALUES (?, ?)", -1,
                       &insert_, nullptr);
    sqlite3_prepare_v2(db_,
                       "DELETE FROM ANLHit WHERE zv_pk = "
                       "(SELECT zv_pk FROM ANLHit ORDER BY timestamp, zv_pk LIMIT 1)",
                       -1, &deleteOldest_, nullptr);
  }
  ~BareHitTable() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(deleteOldest_);
    sqlite3_close(db_);
  }
  BareHitTable(const BareHitTable&) = delete;
  BareHitTable& operator=(const BareHitTable&) = delete;

  bool insert(double timestamp, const platform::Data& parameters) {
    if (!insert_ || !deleteOldest_ || !exec("BEGIN IMMEDIATE")) return false;
    sqlite3_bind_double(insert_, 1, timestamp);
    sqlite3_bind_blob(insert_, 2, parameters.bytes(), static_cast<int>(parameters.size()),
                      SQLITE_STATIC);
    bool done = step(insert_);
    if (done && cap_ > 0 && ++rows_ > cap_) {
      done = step(deleteOldest_);
      --rows_;
    }
    return exec("COMMIT") && done;
  }
  bool clear() {
    rows_ = 0;
    return exec("DELETE FROM ANLHit");
  }

 private:
  bool exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  static bool step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* deleteOldest_ = nullptr;
  const int cap_;
  int rows_ = 0;
};

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` on "ANLThread" and waits for it without being woken by that thread: the task only
// sets a flag, so what the thread spends after the work is not a wake-up of this waiting one.
void runOnAnalyticsThread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  ANL::thread().perform([&] {
    work();
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
}

// Median, 10th and 90th percentiles of the samples as counters named `name`, `name`_p10 and
// `name`_p90.
void setQuantiles(benchmark::State& state, const std::string& name, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  state.counters[name] = at(0.5);
  state.counters[name + "_p10"] = at(0.1);
  state.counters[name + "_p90"] = at(0.9);
}

// Queueing a hit with 0 or 2,000 (the store's cap) hits already stored, against the peer above.
// The two alternate iteration by iteration; the time is ours, time_vs_peer the median of the
// per-iteration ratios (p10 and p90 give the spread). cpu_vs_peer weighs the CPU time
// "ANLThread" spent on the hit against the peer's, which the machine's load moves less than the
// wall time; anl_cpu_us is that CPU time, peer_cpu_us the peer's. At the cap the store's write
// counts the hits and removes the oldest in its own transaction, as the peer's does.
void BM_QueueHitAtStoredCount(benchmark::State& state) {
  const auto storedHits = static_cast<int>(state.range(0));
  zvtest::TempHome home;
  auto dispatcher = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
  dispatcher->setDispatchInterval(-1);
  auto& store = *dispatcher->dataStore();
  for (int i = 0; i < storedHits; ++i)
    store.addHit(platform::ValueMap{{"parameters", platform::Value(benchHit(i))}});
  if (!store.save()) return state.SkipWithError("save failed");

  // The store keeps its file to itself while it has it open: it closes it (as on terminate) for
  // the peer to copy the schema, and opens it again before the timing.
  store.onTerminate();
  BareHitTable peer(home.path() + "/peer.sqlite",
                    *ANLDataStore::databaseFullPath(ANLDataStore::kFileName), storedHits);
  if (store.hitCount() != storedHits) return state.SkipWithError("the store did not open again");
  platform::ValueMap numbered = benchHit(0);
  numbered.set("&_s", "0");
  const platform::Data peerRow =
      platform::store::ValueCoder::encode(platform::Value(numbered)).value();
  for (int i = 0; i < storedHits; ++i)
    if (!peer.insert(i, peerRow)) return state.SkipWithError("peer insert failed");

  std::vector<double> ratios, cpuRatios, cpu, peerCpu;
  double anlCpu = 0;  // "ANLThread"'s CPU clock when it last finished work
  runOnAnalyticsThread([&] { anlCpu = bench::threadCpuSeconds(); });
  int i = storedHits;
  for (auto _ : state) {
    platform::ValueMap hit = benchHit(i++);
    // Ours ends when the analytics thread has stored the hit; waking this thread again afterwards
    // is the benchmark's own wait (a caller never waits for a queued hit).
    const auto start = std::chrono::steady_clock::now();
    dispatcher->queueDispatch(std::move(hit));
    std::chrono::steady_clock::time_point stored;
    double ourCpu = 0;
    runOnAnalyticsThread([&] {
      stored = std::chrono::steady_clock::now();
      const double now = bench::threadCpuSeconds();
      ourCpu = now - anlCpu;
      anlCpu = now;
    });
    const double ours = std::chrono::duration<double>(stored - start).count();
    const double peerCpuStart = bench::threadCpuSeconds();
    const double theirs = secondsOf([&] {
      if (!peer.insert(i, peerRow)) state.SkipWithError("peer insert failed");
    });
    const double theirCpu = bench::threadCpuSeconds() - peerCpuStart;
    state.SetIterationTime(ours);
    if (theirs > 0) ratios.push_back(ours / theirs);
    if (theirCpu > 0) cpuRatios.push_back(ourCpu / theirCpu);
    cpu.push_back(ourCpu * 1e6);
    peerCpu.push_back(theirCpu * 1e6);
    if (storedHits == 0) {
      runOnAnalyticsThread([&] {
        store.deleteAllHits();
        store.save();
        anlCpu = bench::threadCpuSeconds();
      });
      peer.clear();
    }
  }
  if (store.hitCount() != storedHits) state.SkipWithError("the store did not keep its size");
  setQuantiles(state, "time_vs_peer", std::move(ratios));
  setQuantiles(state, "cpu_vs_peer", std::move(cpuRatios));
  setQuantiles(state, "anl_cpu_us", std::move(cpu));
  setQuantiles(state, "peer_cpu_us", std::move(peerCpu));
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
