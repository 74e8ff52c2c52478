// Catalogue models and caches: mapping a user list reply, merging a server list into the stored
// ringtones, and long lists from reply to screen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/model/ZVAPIv3Response.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/ringtones/RingtoneListRows.h"
#include "app/store/ZVManagedObjectAdapter.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVStoreModel.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/store/Stack.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;
using platform::store::ModelList;

// Ids start at 1 while titles and artists count from 0, so id 1 is "Title 0". The items sit under
// data.items, inside the same envelope that ringtoneListReply writes as text.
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

// The reply is built once as a Value tree, so no JSON parsing is timed. Each iteration pays for
// mapping the 1,000 items and for destroying the response, which goes out of scope inside the
// loop.
void BM_MapUserList1k(benchmark::State& state) {
  Value reply = userListReply(1'000);
  for (auto _ : state) {
    ZVAPIv3ItemsResponse response(reply, &ZVZorvikRingtone::modelClassInfo());
    // The parsed list is optional, so its presence is tested before its size; a short list also
    // counts as a failure, as it would make the timing look better.
    if (!response.parsedResponce() || response.parsedResponce()->size() != 1'000) {
      state.SkipWithError("mapping failed");
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_MapUserList1k)->Unit(benchmark::kMillisecond);

// Makes count models with consecutive ids from first, so ringtones(501, 1'000) covers 501 to 1500.
// The ids decide how far two lists overlap; the other fields depend only on the id or are
// constant.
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

// The app's store in a fresh temporary home, for one benchmark; removed with it.
class StoreHome {
 public:
  // The order matters: the folder must exist before it becomes the home, and the home is set
  // before the store opens its file there. The process id in the folder name keeps simultaneous
  // runs apart. Set-up returns an optional error, so ready_ is true when there is none, and
  // callers check ready() before using the store.
  explicit StoreHome(const std::string& name)
      : home_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(home_);
    environment_.setHome(zvtest::TempHome::makeMarkedHome(home_.string()));
    ready_ = !ZVStoreModel::setupAutoMigratingCoreDataStack((home_ / "bench.sqlite").string());
  }
  // The store is shut down before its folder is deleted. environment_ is destroyed after this
  // body, so the scope still exists while both steps run.
  ~StoreHome() {
    ZVStoreModel::cleanUp();
    std::filesystem::remove_all(home_);
  }
  bool ready() const { return ready_; }

 private:
  std::filesystem::path home_;
  platform::EnvironmentScope environment_;
  bool ready_ = false;
};

// Merges a server list with deleteOther and waits for the answer.
bool merge(ZVRingtoneCache& cache, const ModelList& models) {
  // The callback writes to these locals by reference, and running the main loop here lets it
  // arrive before they are read. success starts false, so a merge that has not answered when
  // runUntil returns is reported as failed.
  bool done = false;
  bool success = false;
  cache.saveEntities(models, nullptr, true, [&](bool ok, platform::OptionalError) {
    success = ok;
    done = true;
  });
  platform::RunLoop::main().runUntil([&] { return done; }, 600);
  return success;
}

// 1,000 stored account ringtones; the server's list holds the newer half of them and 500 new
// ones, with deleteOther: 500 updates, 500 inserts and 500 deletes in one merge.
void BM_Merge1kOver1kStored(benchmark::State& state) {
  StoreHome home("zv-model-bench");
  if (!home.ready()) {
    state.SkipWithError("store set-up failed");
    return;
  }
  auto root = platform::store::Stack::defaultStack().rootSavingContext();
  ZVRingtoneCache cache;
  std::uint64_t transactions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration has to start from ids 1 to 1000 again, because the previous merge left 501
    // to 1500; without this reset, later merges would find all their rows already stored and do
    // only updates. The timer is paused, so the reset costs nothing in the result.
    root->performAndWait([&] {
      (void)root->truncateAll(ZVStoreModel::kRingtoneEntity);
      for (const auto& model : ringtones(1, 1'000)) {
        (void)ZVManagedObjectAdapter::managedObjectFromModel(model, root);
      }
      (void)root->save();
    });
    // Ids 501 to 1000 match stored rows, 1001 to 1500 are new, and 1 to 500 are absent from the
    // list and so fall to deleteOther.
    ModelList incoming = ringtones(501, 1'000);
    // Read after the reset has saved, so that the difference taken after the merge leaves out the
    // reset's own save.
    auto before = root->persistentStore()->committedSaveCount();
    state.ResumeTiming();

    if (!merge(cache, incoming)) state.SkipWithError("merge failed");

    state.PauseTiming();
    transactions += root->persistentStore()->committedSaveCount() - before;
    state.ResumeTiming();
  }
  // kAvgIterations divides the sum by the number of iterations, which turns the total into saves
  // per merge.
  state.counters["transactions_per_merge"] =
      benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_Merge1kOver1kStored)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply as the catalogue sends a ringtone list, about 270 bytes an item.
std::string ringtoneListReply(int count) {
  // Artists repeat after 977 items, so id 978 shares "Artist 1" with id 1. Durations cycle through
  // 8 to 27 seconds: id 19 gets 27 and id 20 gets 8.
  std::string text = R"({"success":true,"code":200,"message":"","data":{"items":[)";
  for (int i = 1; i <= count; ++i) {
    const std::string id = std::to_string(i);
    if (i > 1) text += ',';
    text += R"({"id":)" + id + R"(,"song_id":)" + id + R"(,"title":"Ringtone title )" + id +
            R"(","artist":"Artist )" + std::to_string(i % 977) +
            R"(","fullsize":100164,"duration":)" + std::to_string(8 + i % 20) +
            R"(,"logo":"http://127.0.0.1:8765/media/covers/ringtone-)" + id +
            R"(.png","url_m4r":"http://127.0.0.1:8765/media/ringtones/)" + id +
            R"(.m4r","url_short":"http://127.0.0.1:8765/r/)" + id + R"("})";
  }
  return text + "]}}";
}

// Serves one section of rows straight from the mapped models. It keeps its own shared pointers,
// and the static cast is unchecked, so the list passed in must hold only ZVZorvikRingtone objects.
class ListSource : public platform::ui::TableViewDataSource {
 public:
  explicit ListSource(const ModelList& models) {
    for (const auto& model : models)
      ringtones_.push_back(std::static_pointer_cast<ZVZorvikRingtone>(model));
  }
  int numberOfRowsInSection(platform::ui::TableView&, int) override {
    return static_cast<int>(ringtones_.size());
  }
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override {
    return ringtone_rows::ringtoneRow(table, path, ringtones_.at(path.row),
                                      [](platform::ui::View&) {});
  }

 private:
  std::vector<ZVZorvikRingtonePtr> ringtones_;
};

// One iteration: parse and map item by item, merge into a store that holds the same list (every row
// matched and updated), draw the list's first screen. peak_rss_MB is the process's so far (the
// largest list run last).
void BM_LongRingtoneList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  StoreHome home("zv-list-bench");
  if (!home.ready()) {
    state.SkipWithError("store set-up failed");
    return;
  }
  const std::string text = ringtoneListReply(count);
  ZVRingtoneCache cache;
  // Fills the store before timing with the same ids the loop will merge, so even the first
  // iteration updates rows instead of inserting them. This pass parses the whole text and then
  // maps it, unlike the loop.
  if (!merge(cache, ZVAPIv3ItemsResponse(platform::JSON::parse(text).value(),
                                         &ZVZorvikRingtone::modelClassInfo())
                        .parsedResponce()
                        .value_or(ModelList()))) {
    state.SkipWithError("first merge failed");
    return;
  }
  for (auto _ : state) {
    // As the app reads a list: each item mapped as it is parsed.
    auto mapping = ZVParser::ListMapping::make(ZVZorvikRingtone::modelClassInfo());
    // The mapping's reader takes the elements at data.items during the parse, and the response
    // below is built from the remaining JSON together with that same mapping. The mapping
    // therefore has to stay alive across both steps, and a new one is made for each iteration.
    auto json = platform::JSON::parse(text, "data.items", mapping->reader());
    if (!json) {
      state.SkipWithError("parse failed");
      break;
    }
    ZVAPIv3ItemsResponse response(*json, *mapping);
    auto models = response.parsedResponce();
    if (!models || models->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("mapping failed");
      break;
    }
    if (!merge(cache, *models)) {
      state.SkipWithError("merge failed");
      break;
    }

    auto source = std::make_shared<ListSource>(*models);
    // At a row height of 60, a 568-point frame shows nine whole rows and part of a tenth, so the
    // visible part of the list is the same size for every count.
    auto table = std::make_shared<platform::ui::TableView>(platform::ui::Rect(0, 0, 320, 568));
    table->setRowHeight(60);
    ringtone_rows::registerRingtoneCell(*table);
    table->setDataSource(source);
    benchmark::DoNotOptimize(platform::ui::renderView(*table, 1));
  }
  // Decimal megabytes: at about 270 bytes an item, 5,000 items give roughly 1.35.
  state.counters["reply_MB"] = static_cast<double>(text.size()) / 1e6;
  bench::reportPeakMemory(state);
  state.SetItemsProcessed(state.iterations() * count);
}
// Peak memory is a high-water mark for the process and never falls, so the sizes are registered in
// ascending order; a large list run first would hide the figures of the smaller ones.
BENCHMARK(BM_LongRingtoneList)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(platform::Limits{}.lists.items)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
