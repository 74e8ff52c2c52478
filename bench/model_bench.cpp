// Catalogue models and caches: mapping a user list reply, and merging a server list into the
// stored ringtones.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/model/ZVAPIv3Response.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/store/ZVManagedObjectAdapter.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVStoreModel.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/store/Stack.h"

namespace {

using platform::Value;
using platform::store::ModelList;

Value userListReply(int count) {
  Value::List items;
  for (int i = 0; i < count; ++i) {
    items.push_back(Value::map({{"id", Value(i + 1)},
                                {"title", Value("Title " + std::to_string(i))},
                                {"artist", Value("Artist " + std::to_string(i))},
                                {"fullsize", Value(512000 + i)},
                                {"duration", Value(29.5)},
                                {"logo", Value("https://img.example/" + std::to_string(i))},
                                {"url_m4r", Value("https://cdn.example/" + std::to_string(i))},
                                {"url_short", Value("https://s.example/" + std::to_string(i))},
                                {"song_id", Value(1000 + i)}}));
  }
  return Value::map({{"success", Value(true)},
                     {"code", Value(200)},
                     {"data", Value::map({{"items", Value(std::move(items))}})}});
}

void BM_MapUserList1k(benchmark::State& state) {
  Value reply = userListReply(1'000);
  for (auto _ : state) {
    ZVAPIv3ItemsResponse response(reply, &ZVZorvikRingtone::modelClassInfo());
    if (!response.parsedResponce() || response.parsedResponce()->size() != 1'000) {
      state.SkipWithError("mapping failed");
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_MapUserList1k)->Unit(benchmark::kMillisecond);

ModelList ringtones(int first, int count) {
  ModelList list;
  for (int i = first; i < first + count; ++i) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(i);
    r->setTitle("Title " + std::to_string(i));
    r->setArtist("Artist");
    r->setIsUserRingtone(true);
    r->setShortLinkURL("https://s.example/" + std::to_string(i));
    list.push_back(r);
  }
  return list;
}

// 1,000 stored account ringtones; the server's list holds the newer half of them and 500 new
// ones, with deleteOther: 500 updates, 500 inserts and 500 deletes in one merge.
void BM_Merge1kOver1kStored(benchmark::State& state) {
  auto home =
      std::filesystem::temp_directory_path() / ("zv-model-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  platform::EnvironmentScope environment;
  environment.setHome(home.string());
  if (ZVStoreModel::setupAutoMigratingCoreDataStack((home / "bench.sqlite").string())) {
    state.SkipWithError("store set-up failed");
    return;
  }
  auto root = platform::store::Stack::defaultStack().rootSavingContext();
  ZVRingtoneCache cache;
  std::uint64_t transactions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    root->performAndWait([&] {
      (void)root->truncateAll(ZVStoreModel::kRingtoneEntity);
      for (const auto& model : ringtones(1, 1'000)) {
        (void)ZVManagedObjectAdapter::managedObjectFromModel(model, root);
      }
      (void)root->save();
    });
    ModelList incoming = ringtones(501, 1'000);
    auto before = root->persistentStore()->committedSaveCount();
    state.ResumeTiming();

    bool done = false;
    bool success = false;
    cache.saveEntities(incoming, nullptr, true, [&](bool ok, platform::OptionalError) {
      success = ok;
      done = true;
    });
    platform::RunLoop::main().runUntil([&] { return done; }, 60);
    if (!success) state.SkipWithError("merge failed");

    state.PauseTiming();
    transactions += root->persistentStore()->committedSaveCount() - before;
    state.ResumeTiming();
  }
  state.counters["transactions_per_merge"] =
      benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * 1'000);
  ZVStoreModel::cleanUp();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_Merge1kOver1kStored)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
