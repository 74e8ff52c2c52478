// Parsing and expanding tag-manager container resources of 1k, 10k and 100k values. Time and
// memory should grow linearly with the value count. peak_rss_MB is the process's peak, so run
// one size at a time (--benchmark_filter=.../100000) to read each one's peak; retained_MB is what
// the parsed and expanded resource holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/BenchSupport.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGResourceUtil.h"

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

}  // namespace
