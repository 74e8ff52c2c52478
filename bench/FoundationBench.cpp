#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <string>

#include "bench/BenchSupport.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A catalogue reply of the given number of ringtones, each with a dozen fields.
std::string ringtoneReply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += R"({"id":)" + std::to_string(100000 + i) + R"(,"title":"Ringtone number )" +
             std::to_string(i) + R"(","artist":"Some Artist \u00e9","duration":)" +
             std::to_string(20 + i % 40) + R"(.5,"size":)" + std::to_string(300000 + i * 17) +
             R"(,"url":"https://cdn.example.org/tones/)" + std::to_string(i) +
             R"(.m4r","cover":"https://cdn.example.org/covers/)" + std::to_string(i) +
             R"(.jpg","downloads":)" + std::to_string(i * 31) + R"(,"rating":4.)" +
             std::to_string(i % 10) + R"(,"is_new":)" + (i % 3 ? "false" : "true") +
             R"(,"created_at":"2015-03-0)" + std::to_string(1 + i % 9) +
             R"( 12:00:00","collection_id":null})";
  }
  return R"({"success":true,"code":200,"message":"OK","data":{"total":)" + std::to_string(count) +
         R"(,"items":[)" + items + "]}}";
}

void BM_JSONParseRingtoneReply(benchmark::State& state) {
  const std::string reply = ringtoneReply(1000);
  for (auto _ : state) {
    auto parsed = platform::JSON::parse(reply);
    if (!parsed.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JSONParseRingtoneReply);

// One object with many keys (a reply keyed by id).
void BM_JSONParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < state.range(0); ++i)
    text += (i ? ",\"" : "\"") + std::to_string(i) + R"(":{"n":)" + std::to_string(i) + "}";
  text += "}";
  for (auto _ : state) {
    auto parsed = platform::JSON::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_JSONParseWideObject)->Arg(1000)->Arg(100000);

void BM_Gzip8KiB(benchmark::State& state) {
  std::string payload = ringtoneReply(40).substr(0, 8192);
  for (auto _ : state) {
    auto packed = platform::Compression::gzip(payload);
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_Gzip8KiB);

// A binary property list of `count` strings in an array and `count` keys in a dictionary (the
// shape of a preferences file someone filled), read into values. Peer: the property-list
// library's parse of the same bytes into its own document alone, the floor under any reader.
// cpu_vs_peer is the median of the iterations' ratios of thread CPU with its quartiles.
void BM_PropertyListReadLongArrayAndDictionary(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  platform::Value::List list;
  platform::ValueMap map;
  for (int i = 0; i < count; ++i) {
    list.emplace_back("remembered-" + std::to_string(i));
    map.set("key-" + std::to_string(i), platform::Value(i));
  }
  const auto bytes = platform::PropertyList::write(
      platform::Value::map(
          {{"list", platform::Value(std::move(list))}, {"map", platform::Value(map)}}),
      platform::PropertyListFormat::Binary);
  if (!bytes) return state.SkipWithError("the list could not be written");
  bench::Paired cpu;
  for (auto _ : state) {
    double began = bench::threadCpuSeconds();
    auto value = platform::PropertyList::read(*bytes);
    benchmark::DoNotOptimize(value);
    const double ours = bench::threadCpuSeconds() - began;
    if (!value) return state.SkipWithError("the list was not read");
    state.PauseTiming();
    began = bench::threadCpuSeconds();
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes->bytes()),
                   static_cast<std::uint32_t>(bytes->size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
    cpu.add(ours, bench::threadCpuSeconds() - began);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
  cpu.reportRatio(state, "cpu_vs_peer");
}
BENCHMARK(BM_PropertyListReadLongArrayAndDictionary)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
