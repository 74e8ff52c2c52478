// Object store: bulk insert, fetch into objects, and the merge the caches run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/store/ObjectContext.h"

namespace {

using namespace platform;
using namespace platform::store;

DataModel benchModel() {
  // insertRow sets the first three attributes and leaves flag unset, so the benchmarks' rows carry
  // no value for it.
  return DataModel({EntityDescription("Row", {{"item_id", AttributeType::Integer64, true, true},
                                              {"title", AttributeType::String},
                                              {"score", AttributeType::Double},
                                              {"flag", AttributeType::Boolean}})});
}

// A fresh store file per use, removed afterwards.
class BenchStore {
 public:
  BenchStore() {
    // Numbers the stores within one process, and the pid separates concurrent runs: the third
    // store of process 4242 gets a folder ending in 4242-2.
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-store-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    store = SqliteStore::open(benchModel(), (dir_ / "bench.sqlite").string()).value();
  }
  ~BenchStore() {
    // Drops this reference before the folder goes. Left to the member's own destruction, it would
    // be released only after the body, with the file already removed.
    store.reset();
    std::filesystem::remove_all(dir_);
  }
  // Adds item_id 0 to rows - 1 in a single save. A count of 0 inserts nothing.
  void fill(int rows) {
    auto context = ObjectContext::create(ConcurrencyType::Confinement, store);
    for (int i = 0; i < rows; ++i) insertRow(*context, i);
    (void)context->save();
  }
  static void insertRow(ObjectContext& context, int i) {
    auto object = context.insertNewObject("Row").value();
    (void)object->setValueForKey(Value(i), "item_id");
    (void)object->setValueForKey(Value("title " + std::to_string(i)), "title");
    (void)object->setValueForKey(Value(i * 0.5), "score");
  }

  std::shared_ptr<SqliteStore> store;

 private:
  std::filesystem::path dir_;
};

void BM_Insert10kRowsInOneSave(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new store for each iteration, so every insert run starts from an empty table. Building it
    // is kept off the clock.
    auto bench = std::make_unique<BenchStore>();
    state.ResumeTiming();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, bench->store);
    for (int i = 0; i < 10'000; ++i) BenchStore::insertRow(*context, i);
    // A true result from save() means failure.
    if (context->save()) state.SkipWithError("save failed");
    state.PauseTiming();
    // Teardown is untimed too, the context going before the store it was created on.
    context.reset();
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_Insert10kRowsInOneSave)->Unit(benchmark::kMillisecond);

void BM_Fetch1kRowsIntoObjects(benchmark::State& state) {
  BenchStore bench;
  bench.fill(1'000);
  for (auto _ : state) {
    // A new context per iteration, so objects registered by an earlier fetch are not at hand in
    // it.
    auto context = ObjectContext::create(ConcurrencyType::Confinement, bench.store);
    auto rows = context->findAll("Row", nullptr, {{"item_id", true}});
    // The count check keeps a short or empty fetch from passing as a fast one.
    if (!rows || rows->size() != 1'000) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_Fetch1kRowsIntoObjects)->Unit(benchmark::kMillisecond);

// 1,000 incoming rows over 1,000 stored: half update stored rows, half are new; one fetch, one
// save, as the list caches merge a server list.
void BM_MergeUpsert1kOver1k(benchmark::State& state) {
  BenchStore bench;
  bench.fill(1'000);
  int round = 0;
  std::uint64_t transactions = 0;
  for (auto _ : state) {
    auto before = bench.store->committedSaveCount();
    auto context = ObjectContext::create(ConcurrencyType::Confinement, bench.store);
    auto stored = context->findAll("Row").value();
    std::unordered_map<std::int64_t, ManagedObjectPtr> byID;
    // A row without an integer id would land under -1, which matches no incoming id, since those
    // start at 0.
    for (const auto& object : stored) byID[object->valueForKey("item_id").intOr(-1)] = object;
    // Ids 0 to 499 hit stored rows. The rest start at base + 500: 1000 to 1499 in round 0, 2000 to
    // 2499 in round 1, always above the stored 0 to 999.
    int base = 500 + round * 1'000;
    for (int i = 0; i < 1'000; ++i) {
      int id = i < 500 ? i : base + i;
      auto it = byID.find(id);
      if (it != byID.end()) {
        (void)it->second->setValueForKey(Value("merged " + std::to_string(round)), "title");
      } else {
        BenchStore::insertRow(*context, id);
      }
    }
    if (context->save()) state.SkipWithError("save failed");
    // Read before the untimed cleanup saves, so only the merge's own commits count.
    transactions += bench.store->committedSaveCount() - before;
    // Keep the table at 1,000 rows for the next round.
    state.PauseTiming();
    (void)context->deleteAllMatching("Row", Predicate::greaterOrEqual("item_id", 1'000));
    (void)context->save();
    bench.fill(0);
    ++round;
    state.ResumeTiming();
  }
  // Averaged over the iterations: 1.0 means one committed save per merge.
  state.counters["transactions_per_merge"] =
      static_cast<double>(transactions) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_MergeUpsert1kOver1k)->Unit(benchmark::kMillisecond);

}  // namespace
