// The ad SDK core's hot paths: building an ad request's parameters and form body on the main
// thread at every load (with 0 and 1,000 pending client events), parsing delivery replies of
// 1, 10 and 100 candidates of about 2 KB of data each, which every ad waits for, and the memory
// cache under native ad views: blurring a cover image, many views waiting for one download, and
// a hit.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/server/VVANJSONSchemaParser.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVCache.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "testing/LoopbackServer.h"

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

// Peer: the same bytes parsed by nlohmann::json alone into its document, with no schema read
// and no objects made from it (the floor under any reply parse). Each iteration runs ours, then
// the peer (outside the timing), on this thread; cpu_vs_peer is the median of the iterations'
// ratios of their thread CPU times (1.0 means as fast) with its quartiles (_q1, _q3).
void BM_AdReplyParsing(benchmark::State& state) {
  const platform::Data body = platform::Data::fromString(reply(static_cast<int>(state.range(0))));
  VVANJSONSchemaParser parser;
  bench::Paired cpu;
  for (auto _ : state) {
    double began = bench::threadCpuSeconds();
    std::shared_ptr<VVAdProviderResponse> response;
    parser.parseResponseFromData(
        body, [&](std::shared_ptr<VVAdProviderResponse> r) { response = std::move(r); }, nullptr);
    benchmark::DoNotOptimize(response);
    const double ours = bench::threadCpuSeconds() - began;
    if (!response) return state.SkipWithError("the reply was not parsed");
    state.PauseTiming();
    began = bench::threadCpuSeconds();
    auto document = nlohmann::json::parse(body.view(), nullptr, false);
    benchmark::DoNotOptimize(document);
    cpu.add(ours, bench::threadCpuSeconds() - began);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  cpu.reportRatio(state, "cpu_vs_peer");
}
BENCHMARK(BM_AdReplyParsing)->Arg(1)->Arg(10)->Arg(100);

// A cover image `width` pixels wide (16:9) with a gradient, so the blur has work to show.
platform::graphics::Bitmap adCoverBitmap(int width) {
  const int height = width * 9 / 16;
  platform::graphics::Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bitmap.setPixel(x, y,
                      {static_cast<std::uint8_t>(x * 255 / width),
                       static_cast<std::uint8_t>(y * 255 / height), 90, 255});
    }
  }
  return bitmap;
}

// The same Gaussian blur done by pixman (the drawing library's pixel layer): a separable
// convolution with its Gaussian kernel, one pass across and one down (each kernel's other axis a
// single tap, so the passes cost the kernel's width per pixel rather than its square), edges
// padded as ours are. Its kernel has a standard deviation of half the scale it is given.
platform::graphics::Bitmap pixmanBlur(const platform::graphics::Bitmap& source, double sigma) {
  const int width = source.width(), height = source.height();
  const int stride = static_cast<int>(source.stride());
  auto image = [&](const std::uint8_t* bits) {
    return pixman_image_create_bits(
        PIXMAN_a8b8g8r8, width, height,
        reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(bits)), stride);
  };
  platform::graphics::Bitmap across(width, height), blurred(width, height);
  pixman_image_t* images[] = {image(source.data()), image(across.data()), image(blurred.data())};
  const pixman_fixed_t scale = pixman_double_to_fixed(2 * sigma), one = pixman_fixed_1;
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    pixman_fixed_t* kernel = pixman_filter_create_separable_convolution(
        &count, pass == 0 ? scale : one, pass == 0 ? one : scale, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, pass == 0 ? PIXMAN_KERNEL_GAUSSIAN : PIXMAN_KERNEL_IMPULSE,
        pass == 0 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_GAUSSIAN, 0, 0);
    pixman_image_set_filter(images[pass], PIXMAN_FILTER_SEPARABLE_CONVOLUTION, kernel, count);
    std::free(kernel);
    pixman_image_set_repeat(images[pass], PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, images[pass], nullptr, images[pass + 1], 0, 0, 0, 0, 0,
                             0, width, height);
  }
  for (auto* made : images) pixman_image_unref(made);
  return blurred;
}

// The blur a native ad's background gets: radius width / 30 points, at 1x.
//
// Peer: pixmanBlur above on the same picture with the same standard deviation, run after ours
// on this thread in every iteration (outside the timing); cpu_vs_peer is the median of the
// iterations' ratios of their thread CPU times with its quartiles.
void BM_AdImageBlur(benchmark::State& state) {
  const auto image =
      platform::ui::Image::withBitmap(adCoverBitmap(static_cast<int>(state.range(0))));
  const double sigma = image->size().width / 30.0;
  bench::Paired cpu;
  for (auto _ : state) {
    double began = bench::threadCpuSeconds();
    auto blurred = VVAdUtility::addGaussianBlurToImage(image);
    benchmark::DoNotOptimize(blurred);
    const double ours = bench::threadCpuSeconds() - began;
    state.PauseTiming();
    began = bench::threadCpuSeconds();
    auto peer = pixmanBlur(image->bitmap(), sigma);
    benchmark::DoNotOptimize(peer);
    cpu.add(ours, bench::threadCpuSeconds() - began);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  cpu.reportRatio(state, "cpu_vs_peer");
}
BENCHMARK(BM_AdImageBlur)->Arg(600)->Arg(1200)->Arg(2048)->Unit(benchmark::kMillisecond);

// 50 views asking a fresh cache for one image URL at once: one download answers them all. The
// time runs from the first request to the last callback on the main thread.
void BM_AdCacheWaitersOnOneURL(benchmark::State& state) {
  zvtest::LoopbackServer server;
  zvtest::Reply reply;
  reply.body =
      std::string(platform::graphics::ImageCodec::encodePNG(adCoverBitmap(320)).value().view());
  reply.contentType = "image/png";
  server.on("GET", "/cover.png", reply);
  const auto url = *platform::URL::fromString(server.url("/cover.png"));
  const int waiters = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto cache = VVCache::make();
    int answered = 0;
    for (int i = 0; i < waiters; ++i) {
      cache->imageForURL(
          url, [&answered](platform::ui::ImagePtr image) { answered += image != nullptr; });
    }
    platform::RunLoop::main().runUntil([&] { return answered == waiters; });
    if (answered != waiters) return state.SkipWithError("not every waiter got the image");
  }
  state.counters["requests_per_iteration"] =
      static_cast<double>(server.requestCount()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AdCacheWaitersOnOneURL)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stored image read back on the main thread: the block runs before the call returns.
void BM_AdCacheHit(benchmark::State& state) {
  auto cache = VVCache::make();
  const auto url = *platform::URL::fromString("https://ads.example/cover.png");
  cache->setImage(platform::ui::Image::withBitmap(adCoverBitmap(64)), url);
  for (auto _ : state) {
    platform::ui::ImagePtr found;
    cache->imageForURL(url, [&found](platform::ui::ImagePtr image) { found = std::move(image); });
    if (!found) return state.SkipWithError("the stored image was not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_AdCacheHit);

}  // namespace
