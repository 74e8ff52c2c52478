// The ad SDK core's hot paths: building an ad request's parameters and form body on the main
// thread at every load (with 0 and 1,000 pending client events), and parsing delivery replies of
// 1, 10 and 100 candidates of about 2 KB of data each, which every ad waits for.
#include <benchmark/benchmark.h>

#include <string>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/server/VVANJSONSchemaParser.h"
#include "ads/core/util/VVAdUtility.h"

namespace {

void BM_AdRequestParameters(benchmark::State& state) {
  VVAdEnvironmentData environment("bench", 1, VVAdCustomSize::customSize({320, 50}), 0);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < state.range(0); ++i) {
      VVAdClientEventManager::addClientEvent(
          VVAdClientEventManager::createErrorEventWithMessage("event " + std::to_string(i)));
    }
    state.ResumeTiming();
    auto body = VVAdUtility::createQueryStringFromParameters(environment.adRequestParameters());
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_AdRequestParameters)->Arg(0)->Arg(1000);

std::string reply(int candidates) {
  std::string filler(2000, 'x');
  std::string ads;
  for (int i = 0; i < candidates; ++i) {
    if (i) ads += ",";
    ads += R"({"adapter":"AN","data":{"title":"Ad )" + std::to_string(i) +
           R"(","call_to_action":"Install","body":")" + filler +
           R"("},"trackers":[{"type":"impression","urls":["https://t.example/i"]}]})";
  }
  return R"({"type":"ads","code":0,"message":"","placements":[{"definition":{"type":"native",)"
         R"("refresh_threshold":20},"ads":[)" +
         ads + "]}]}";
}

void BM_AdReplyParsing(benchmark::State& state) {
  const platform::Data body = platform::Data::fromString(reply(static_cast<int>(state.range(0))));
  VVANJSONSchemaParser parser;
  for (auto _ : state) {
    std::shared_ptr<VVAdProviderResponse> response;
    parser.parseResponseFromData(
        body, [&](std::shared_ptr<VVAdProviderResponse> r) { response = std::move(r); }, nullptr);
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AdReplyParsing)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
