/*
 * Softens a picture with three box blurs per direction, whose widths come from boxWidths(). Each
 * pass runs boxBlurTransposed() twice: the first call leaves the picture on its side in a scratch
 * buffer, the second turns it upright again in the working copy. Pictures that are not opaque are
 * premultiplied before the passes and divided by alpha afterwards.
 */
#include "platform/graphics/Blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::graphics {

namespace {

// Box widths (odd) whose successive application approximates a Gaussian of sigma.
std::array<int, 3> boxWidths(double sigma) {
  // For sigma 3 the ideal width is sqrt(37), about 6.08, so wl is 5 and wu is 7; mIdeal is 1.5, m
  // rounds to 2 and the widths are 5, 5, 7.
  constexpr int n = 3;
  double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  int wu = wl + 2;
  double mIdeal = (12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
  int m = static_cast<int>(std::lround(mIdeal));
  std::array<int, 3> widths{};
  for (int i = 0; i < n; ++i) widths[i] = i < m ? wl : wu;
  return widths;
}

// Blurs every row of `src` (w x h) with a box of radius r and writes the result transposed into
// `dst` (h x w), so two calls blur both directions with cache-friendly reads.
void boxBlurTransposed(const std::uint8_t* src, std::uint8_t* dst, int w, int h, int r) {
  const int window = 2 * r + 1;
  // Dividing by the window becomes a multiplication by a 24-bit fixed-point reciprocal; the half
  // added before the shift rounds the result and absorbs the reciprocal's truncation.
  const std::uint32_t scale = (1u << 24) / static_cast<std::uint32_t>(window);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * w * 4;
    std::uint32_t sum[4];
    for (int c = 0; c < 4; ++c) {
      // The window around x = 0 holds r + 1 copies of the first pixel (positions -r to 0) and the
      // r pixels to its right.
      std::uint32_t s = static_cast<std::uint32_t>(r + 1) * row[c];
      for (int k = 1; k <= r; ++k) s += row[std::min(k, w - 1) * 4 + c];
      sum[c] = s;
    }
    for (int x = 0; x < w; ++x) {
      std::uint8_t* out = dst + (static_cast<std::size_t>(x) * h + y) * 4;
      // After the output is written the window slides: pixel x + r + 1 enters and x - r leaves,
      // both clamped to the row.
      const std::uint8_t* add = row + std::min(x + r + 1, w - 1) * 4;
      const std::uint8_t* sub = row + std::max(x - r, 0) * 4;
      for (int c = 0; c < 4; ++c) {
        out[c] = static_cast<std::uint8_t>(
            (static_cast<std::uint64_t>(sum[c]) * scale + (1u << 23)) >> 24);
        sum[c] += add[c];
        sum[c] -= sub[c];
      }
    }
  }
}

}  // namespace

Bitmap gaussianBlur(const Bitmap& source, double sigma) {
  if (sigma <= 0 || source.empty()) return source;
  Bitmap work = source;
  const bool opaque = source.isOpaque();
  std::uint8_t* p = work.data();
  const std::size_t bytes = work.byteCount();
  if (!opaque) {
    for (std::size_t i = 0; i < bytes; i += 4) {
      int a = p[i + 3];
      for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
    }
  }
  std::vector<std::uint8_t> tmp(bytes);
  int w = work.width(), h = work.height();
  for (int width : boxWidths(sigma)) {
    int r = (width - 1) / 2;
    if (r <= 0) continue;
    boxBlurTransposed(p, tmp.data(), w, h, r);
    // Width and height are swapped here because tmp holds the transposed picture.
    boxBlurTransposed(tmp.data(), p, h, w, r);
  }
  if (!opaque) {
    for (std::size_t i = 0; i < bytes; i += 4) {
      int a = p[i + 3];
      for (int c = 0; c < 3; ++c) {
        p[i + c] =
            a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (p[i + c] * 255 + a / 2) / a));
      }
    }
  }
  return work;
}

}  // namespace platform::graphics
