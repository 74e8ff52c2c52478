// Parsing and expanding tag-manager container resources of 1k, 10k and 100k values, and a launch's
// whole install of honest containers. Time and memory should grow linearly with the value count.
// peak_rss_MB is the process's peak, so run one size at a time (--benchmark_filter=.../100000) to
// read each one's peak; retained_MB is what the parsed and expanded resource holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/home/FileIO.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerCallback.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/container/TAGServingResourceBuilder.h"
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGExperimentMacroHelper.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGResourceUtil.h"
#include "tagmanager/core/TAGRuntime.h"
#include "testing/TempHome.h"

namespace {

// A container shaped like served ones: strings, integers, small lists and maps over them, macro
// references, and one macro a few values, with a rule per ten macros.
std::string containerBytes(int valueCount) {
  TAGPResource resource;
  auto add = [&](TAGPValue::Type type) {
    TAGPValue* v = resource.add_value();
    v->set_type(type);
    return v;
  };
  resource.add_key("instance_name");
  resource.add_key("function");
  resource.add_key("value");
  add(TAGPValue::FunctionId)->set_function_id("_c");
  while (resource.value_size() < valueCount) {
    int base = resource.value_size();
    add(TAGPValue::String)->set_string("name" + std::to_string(base));
    add(TAGPValue::Integer)->set_integer(base);
    auto* list = add(TAGPValue::List)->MutableExtension(TAGPServingValue::ext);
    list->add_list_item(base);
    list->add_list_item(base + 1);
    auto* map = add(TAGPValue::Map)->MutableExtension(TAGPServingValue::ext);
    map->add_map_key(base);
    map->add_map_value(base + 2);
    TAGPValue* ref = add(TAGPValue::MacroReference);
    ref->set_contains_references(true);
    ref->MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(base);

    TAGPFunctionCall* macro = resource.add_macro();
    macro->set_function(0);
    for (auto [key, value] : {std::pair{0, base}, {1, 0}, {2, base + 3}}) {
      TAGPProperty* p = resource.add_property();
      p->set_key(key);
      p->set_value(value);
      macro->add_property(resource.property_size() - 1);
    }
    if (resource.macro_size() % 10 == 0)
      resource.add_rule()->add_add_macro(resource.macro_size() - 1);
  }
  return TAGPBMessage::data(resource).toString();
}

void ParseAndExpandResource(benchmark::State& state) {
  const std::string bytes = containerBytes(static_cast<int>(state.range(0)));
  const platform::Data data = platform::Data::fromString(bytes);
  std::size_t retained = 0;
  for (auto _ : state) {
    std::size_t before = mallinfo2().uordblks;
    auto resource = TAGPBMessage::parseFromData<TAGPResource>(data);
    auto expanded = TAGResourceUtil::expandResource(resource.value());
    retained = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(expanded);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["retained_MB"] = static_cast<double>(retained) / (1024.0 * 1024.0);
  bench::reportPeakMemory(state);
}
BENCHMARK(ParseAndExpandResource)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(2)  // several rounds even at 100k: the first one pays for growing the heap
    ->Unit(benchmark::kMillisecond);

// A launch's whole install of an honest container of 2,000 and 15,000 rules
// (tagtest::honestResource) saved by the launch before with experiments of 500 random keys and 100
// maps: the saved copy read and parsed, the resource expanded, its supplementals paid, every macro
// tried, the runtime made and installed, the supplementals applied, and two lookups, as the app
// makes them. cpu_ms is the CPU time of the whole process (every thread) for one launch's install,
// wall_ms its time; budget_share is how much of the install budget the supplementals, expansion and
// trial use.
void InstallSavedContainer(benchmark::State& state) {
  zvtest::TempHome home;
  TAGBuiltinFunctions::install();
  TAGPResourceWithMetadata saved;
  saved.set_time_stamp(static_cast<std::int64_t>(TAGContainer::currentTimeInMilliseconds()));
  saved.mutable_resource();
  TAGPSupplementedResource& supplemented = *saved.mutable_supplemented_resource();
  supplemented = tagtest::supplementedReply(
      tagtest::honestResource(static_cast<int>(state.range(0))), 500, 100, "fingerprint");
  const platform::Data bytes = TAGPBMessage::data(saved);
  const std::string path = TAGResourceStorageImpl::dataPath() + "/resource_GTM-BENCH";

  struct Installed : TAGContainerCallback {
    void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int) override {}
    void containerRefreshSuccess(const std::shared_ptr<TAGContainer>&, int) override {
      done = success = true;
    }
    void containerRefreshFailure(const std::shared_ptr<TAGContainer>&, int, int) override {
      done = true;
    }
    std::atomic<bool> done{false};
    std::atomic<bool> success{false};
  };
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    if (auto error = platform::FileIO::writeAtomically(path, bytes)) {
      state.SkipWithError("cannot write the saved copy");
      break;
    }
    auto manager = TAGManager::initWithSameInstance(false);
    auto installed = std::make_shared<Installed>();
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    auto container = manager->openContainerById("GTM-BENCH", installed);
    platform::RunLoop::main().runUntil([&] { return installed->done.load(); }, 600);
    benchmark::DoNotOptimize(container->stringForKey("joined0"));
    benchmark::DoNotOptimize(container->stringForKey("variant7"));
    wall += bench::secondsSince(start);
    cpu += bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const bool success = installed->success;
    container->close();
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    TAGManager::clearManagerInstance();
    if (!success) {
      state.SkipWithError("the saved copy was refused");
      break;
    }
  }
  TAGBudget budget(TAGBudget::forInput(bytes.size()));
  budget.spend(TAGExperimentMacroHelper::cost(supplemented.supplemental()));
  auto expanded = TAGResourceUtil::expandResource(supplemented.resource(), budget);
  auto trial = TAGRuntime::runtimeWithResource(expanded, TAGDataLayer::dataLayer(), nullptr,
                                               nullptr, TAGFunctionRegistry::installed(), &budget);
  {
    TAGLog::QuietScope quiet;
    if (trial->evaluateEveryMacro(budget)) state.SkipWithError("trial refused");
  }
  const auto iterations =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["cpu_ms"] = 1000 * cpu / iterations;
  state.counters["wall_ms"] = 1000 * wall / iterations;
  state.counters["budget_share"] = static_cast<double>(budget.spent()) /
                                   static_cast<double>(TAGBudget::forInput(bytes.size()).bytes);
  state.counters["saved_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  bench::reportPeakMemory(state);
}
BENCHMARK(InstallSavedContainer)
    ->Arg(2000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a container that names one value many times costs to install and look up: "k" a list of
// 60,000 references to one 16-byte text (0), or a list of 50 references to a macro that pushes a
// map with a 1 MiB key each time it is evaluated (1). The values share what they name, so
// peak_rss_MB stays near the process's own size; run one case at a time
// (--benchmark_filter=SharedValues/0) to read each one's peak. retained_MB is what the installed
// container holds after its lookup.
void InstallSharedValues(benchmark::State& state) {
  zvtest::TempHome home;
  TAGBuiltinFunctions::install();
  tagtest::ServingResourceBuilder b;
  if (state.range(0) == 0) {
    const int reference = b.reference("item");
    b.macro("item", "_c", {{"value", b.string(std::string(16, 'x'))}});
    b.macro("k", "_c",
            {{"value", b.composite(TAGPValue::List, std::vector<int>(60'000, reference))}});
  } else {
    const int reference = b.reference("pushing");
    b.macro(
        "pushing", "_c",
        {{"value", b.string("v")},
         {"push_after_evaluate", b.map({{b.string(std::string(1 << 20, 'k')), b.string("v")}})}});
    b.macro("k", "_c", {{"value", b.composite(TAGPValue::List, std::vector<int>(50, reference))}});
  }
  const TAGPResource resource = b.build("shared");
  std::size_t retained = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    auto manager = TAGManager::initWithSameInstance(false);
    const std::size_t before = mallinfo2().uordblks;
    auto container = TAGContainer::initWithId("GTM-BENCH", manager);
    if (!container->setupEvaluatorsWithResource(resource)) {
      state.SkipWithError("refused");
      break;
    }
    answered = container->stringForKey("k").size();
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    retained = mallinfo2().uordblks - before;
    container->close();
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    TAGManager::clearManagerInstance();
  }
  state.counters["container_KB"] = static_cast<double>(resource.ByteSizeLong()) / 1024.0;
  state.counters["answer_KB"] = static_cast<double>(answered) / 1024.0;
  state.counters["retained_MB"] = static_cast<double>(retained) / (1024.0 * 1024.0);
  bench::reportPeakMemory(state);
}
BENCHMARK(InstallSharedValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
