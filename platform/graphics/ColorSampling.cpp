/*
 * Reduces a region of a bitmap to one colour, either by an alpha-weighted mean or by finding the
 * fullest colour bucket. Both functions first clip the region to whole pixels inside the picture.
 */
#include "platform/graphics/ColorSampling.h"

#include <array>
#include <vector>

namespace platform::graphics {

namespace {

struct Area {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Area clip(const Bitmap& bitmap, const Rect& region) {
  Rect r =
      region.standardized().integral().intersection(Rect(0, 0, bitmap.width(), bitmap.height()));
  // The all-zero area makes the callers' loops run no times, which leads them to the clear colour.
  if (r.isEmpty()) return {};
  return {static_cast<int>(r.minX()), static_cast<int>(r.minY()), static_cast<int>(r.maxX()),
          static_cast<int>(r.maxY())};
}

}  // namespace

Color averageColor(const Bitmap& bitmap, const Rect& region) {
  Area a = clip(bitmap, region);
  double sum[4] = {0, 0, 0, 0};
  std::int64_t count = 0;
  for (int y = a.y0; y < a.y1; ++y) {
    for (int x = a.x0; x < a.x1; ++x) {
      Pixel p = bitmap.pixel(x, y);
      sum[0] += p.r * p.a, sum[1] += p.g * p.a, sum[2] += p.b * p.a, sum[3] += p.a;
      ++count;
    }
  }
  // Also avoids dividing by a zero weight. One opaque red and one transparent pixel give sum[0] =
  // 65025 and sum[3] = 255, hence red 1 and alpha 255 / 2 / 255 = 0.5.
  if (count == 0 || sum[3] == 0) return Color::clearColor();
  return {sum[0] / sum[3] / 255.0, sum[1] / sum[3] / 255.0, sum[2] / sum[3] / 255.0,
          sum[3] / count / 255.0};
}

Color dominantColor(const Bitmap& bitmap, const Rect& region) {
  Area a = clip(bitmap, region);
  struct Bucket {
    std::int64_t count = 0;
    double r = 0, g = 0, b = 0;
    int order = -1;
  };
  std::vector<Bucket> buckets(4096);
  int seen = 0;
  for (int y = a.y0; y < a.y1; ++y) {
    for (int x = a.x0; x < a.x1; ++x) {
      Pixel p = bitmap.pixel(x, y);
      if (p.a < 128) continue;
      // The top four bits of each channel form a 12-bit index, one of 4096; pure red lands in 15
      // << 8 = 3840.
      Bucket& b = buckets[(p.r >> 4) << 8 | (p.g >> 4) << 4 | (p.b >> 4)];
      if (b.order < 0) b.order = seen++;
      ++b.count, b.r += p.r, b.g += p.g, b.b += p.b;
    }
  }
  const Bucket* best = nullptr;
  for (auto& b : buckets) {
    if (b.count == 0) continue;
    // Buckets are visited in index order, so ties need the recorded order of first appearance.
    if (!best || b.count > best->count || (b.count == best->count && b.order < best->order)) {
      best = &b;
    }
  }
  if (!best) return Color::clearColor();
  double n = static_cast<double>(best->count) * 255.0;
  return {best->r / n, best->g / n, best->b / n, 1};
}

}  // namespace platform::graphics
