// Parsing and expanding tag-manager container resources of 1k, 10k and 100k values, and installing
// an honest container. Time and memory should grow linearly with the value count. peak_rss_MB is
// the process's peak, so run one size at a time (--benchmark_filter=.../100000) to read each one's
// peak; retained_MB is what the parsed and expanded resource holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/BenchSupport.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGServingResourceBuilder.h"
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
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

// Installing an honest container of 2,000 rules (tagtest::honestResource): expanding it, trying
// every macro and making its runtime, as a fetched container is installed. cpu_ms is the working
// thread's CPU time for one install; budget_share is how much of the install budget the
// expansion and trial use (what a container may grow by before it is refused).
void InstallHonestContainer(benchmark::State& state) {
  zvtest::TempHome home;
  TAGBuiltinFunctions::install();
  const TAGPResource honest = tagtest::honestResource(static_cast<int>(state.range(0)));
  auto container = TAGContainer::initWithId("GTM-BENCH", nullptr);
  double cpu = 0;
  for (auto _ : state) {
    const double before = bench::threadCpuSeconds();
    if (!container->setupEvaluatorsWithResource(honest)) state.SkipWithError("refused");
    cpu += bench::threadCpuSeconds() - before;
  }
  TAGBudget budget;
  auto expanded = TAGResourceUtil::expandResource(honest, budget);
  auto trial = TAGRuntime::runtimeWithResource(expanded, TAGDataLayer::dataLayer(), nullptr,
                                               nullptr, TAGFunctionRegistry::installed(), &budget);
  {
    TAGLog::QuietScope quiet;
    if (trial->evaluateEveryMacro(budget)) state.SkipWithError("trial refused");
  }
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.counters["budget_share"] =
      static_cast<double>(budget.spent()) / static_cast<double>(TAGBudget::limits().bytes);
  state.counters["resource_KB"] = static_cast<double>(honest.ByteSizeLong()) / 1024.0;
  bench::reportPeakMemory(state);
}
BENCHMARK(InstallHonestContainer)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
