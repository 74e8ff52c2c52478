/*
 * Times four raster operations: a Gaussian blur, a four-to-one downscale, a PNG decode and a run
 * of stroked lines. The first three prepare their input from one synthetic picture before the
 * loop, so only the operation is timed; the stroke benchmark makes a new context in each
 * iteration.
 */
#include <benchmark/benchmark.h>

#include "platform/graphics/Blur.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using namespace platform::graphics;

// Each channel is cut to eight bits, so the pattern wraps instead of saturating: pixel (10, 100)
// gets red 170, green 300 - 256 = 44 and blue 10 ^ 100 = 110.
Bitmap photoLike(int w, int h) {
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.setPixel(x, y,
                 {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                  static_cast<std::uint8_t>((x ^ y) & 0xFF), 255});
    }
  }
  return b;
}

// A 1200 px picture blurred with the radius ad covers use (width / 30).
void BM_GaussianBlur1200(benchmark::State& state) {
  Bitmap source = photoLike(1200, 1200);
  double sigma = static_cast<double>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gaussianBlur(source, sigma));
  state.SetItemsProcessed(state.iterations() * 1200 * 1200);
}
BENCHMARK(BM_GaussianBlur1200)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_ScaleDown1200To300(benchmark::State& state) {
  Bitmap source = photoLike(1200, 1200);
  for (auto _ : state) benchmark::DoNotOptimize(source.scaled(300, 300));
}
BENCHMARK(BM_ScaleDown1200To300)->Unit(benchmark::kMillisecond);

void BM_PngDecode600(benchmark::State& state) {
  auto png = ImageCodec::encodePNG(photoLike(600, 600));
  for (auto _ : state) benchmark::DoNotOptimize(ImageCodec::decode(*png));
}
BENCHMARK(BM_PngDecode600)->Unit(benchmark::kMillisecond);

void BM_WaveformStrokes(benchmark::State& state) {
  for (auto _ : state) {
    Context ctx(Size{2700, 100});
    ctx.setStrokeColor(Color::rgba(241 / 255.0, 0, 0.4));
    // Half-lengths cycle from 0 to 39 about y = 50, so the line at x = 39 runs from 11 to 89 and
    // stays inside the 100-high context.
    for (int x = 0; x < 2700; ++x)
      ctx.strokeLine({x + 0.5, 50.0 - x % 40}, {x + 0.5, 50.0 + x % 40});
    benchmark::DoNotOptimize(ctx.image());
  }
}
BENCHMARK(BM_WaveformStrokes)->Unit(benchmark::kMillisecond);

}  // namespace
