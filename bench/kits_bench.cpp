// The kit core's launch-thread work: building the app build's identity model, which maps the
// running executable, reads its build-id and searches the bundle's icons (here 20 candidate
// files, the largest within the limit chosen).
//
// Peer: none runs here; the figures are the time the launch thread spends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "kits/core/DZDApplicationIdentiferModel.h"
#include "kits/core/Dazudi.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/TempHome.h"

namespace {

void BM_KitIdentityModel(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("zv-kits-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  platform::Value::List names;
  for (int i = 0; i < 5; ++i) {
    std::string name = "Icon" + std::to_string(i);
    names.push_back(name);
    int sides[] = {29 + i, 58 + i, 76 + i, 152 - i};
    const char* suffixes[] = {"", "@2x", "~ipad", "@2x~ipad"};
    for (int k = 0; k < 4; ++k) {
      auto png =
          platform::graphics::ImageCodec::encodePNG(platform::graphics::Bitmap(sides[k], sides[k]));
      platform::FileIO::writeAtomically((folder / (name + suffixes[k] + ".png")).string(), *png);
    }
  }
  platform::EnvironmentScope environment;
  environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()))
      .setBundle(platform::Bundle::withInfo(
          platform::Value::map(
              {{"CFBundleIdentifier", "bench.kits"},
               {"CFBundleIcons",
                platform::Value::map(
                    {{"CFBundlePrimaryIcon",
                      platform::Value::map({{"CFBundleIconFiles", platform::Value(names)}})}})}}),
          folder.string()));
  for (auto _ : state) {
    auto model = DZDApplicationIdentiferModel::initWithInstallID("bench");
    if (!model || !model->icon()) state.SkipWithError("no identity model");
    benchmark::DoNotOptimize(model);
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_KitIdentityModel)->Unit(benchmark::kMillisecond);

// `Dazudi::with` as the app's launch calls it: the identity model, the kit store and the start
// of the settings download (which runs in the background against an endpoint that refuses it).
// Counters: p50_ms and p95_ms of one start.
void BM_KitStart(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("zv-kits-start-" + std::to_string(getpid()));
  fs::create_directories(folder);
  platform::net::registerURLSessionClasses();
  platform::EnvironmentScope environment;
  environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()))
      .setVariables({{"SettingsEndpoint", "http://127.0.0.1:9"},
                     {"ConfigureEndpoint", "http://127.0.0.1:9"}});
  std::vector<double> times;
  for (auto _ : state) {
    Dazudi::resetForTesting();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Dazudi::with({}));
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
  }
  Dazudi::resetForTesting();
  fs::remove_all(folder);
}
BENCHMARK(BM_KitStart)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
