/*
 * Shrinks RGBA8 rows by area averaging. coversFor works out for each axis how a source index
 * splits between two neighbouring target indices, and addRow multiplies the row's split by the
 * column's. sums_ is a ring of two target rows picked by the parity of the target row, so flushRow
 * has to empty a slot before the row two below starts adding to it. Rows must come in order, and
 * finish comes last because it moves the bitmap out.
 */
#include "platform/graphics/RowDownsampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::graphics {

// With target at most source, an index spans at most one target step and so touches at most two.
// For 4 to 3 the ratio is 0.75: index 1 covers 0.75 to 1.5, which gives first 0, weight 0.25 and
// spill 0.5.
std::vector<RowDownsampler::Cover> RowDownsampler::coversFor(int source, int target) {
  std::vector<Cover> covers(static_cast<std::size_t>(source));
  const double ratio = static_cast<double>(target) / source;  // at most 1
  for (int i = 0; i < source; ++i) {
    const double start = i * ratio, end = (i + 1) * ratio;
    const int first = std::min(target - 1, static_cast<int>(std::floor(start)));
    const double split = std::min<double>(first + 1, end);
    covers[static_cast<std::size_t>(i)] = {
        first, static_cast<float>(split - start),
        first + 1 < target ? static_cast<float>(std::max(0.0, end - split)) : 0.0f};
  }
  return covers;
}

std::int64_t RowDownsampler::bytesFor(int sourceWidth, int sourceHeight, int width, int height) {
  return (static_cast<std::int64_t>(sourceWidth) + sourceHeight) * sizeof(Cover) +
         static_cast<std::int64_t>(width) * 8 * sizeof(float) +
         static_cast<std::int64_t>(width) * height * 4;
}

RowDownsampler::RowDownsampler(int sourceWidth, int sourceHeight, int width, int height)
    : columns_(coversFor(sourceWidth, width)),
      rows_(coversFor(sourceHeight, height)),
      sums_(static_cast<std::size_t>(width) * 8, 0.0f),
      out_(Bitmap::forOverwrite(width, height)) {}

void RowDownsampler::flushRow() {
  // The stride in bytes also counts floats, one per channel byte, so it has to equal width * 4,
  // the size of a slot in sums_.
  const std::size_t rowFloats = out_.stride();
  float* sums = &sums_[static_cast<std::size_t>(pending_ % 2) * rowFloats];
  std::uint8_t* dst = out_.data() + static_cast<std::size_t>(pending_) * out_.stride();
  for (std::size_t i = 0; i < rowFloats; i += 4) {
    const float a = sums[i + 3];
    if (a <= 0.0f) {
      std::memset(dst + i, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // Dividing by the summed alpha undoes the premultiplication; adding 0.5 rounds to nearest.
      dst[i + c] = static_cast<std::uint8_t>(std::clamp(sums[i + c] / a + 0.5f, 0.0f, 255.0f));
    }
    dst[i + 3] = static_cast<std::uint8_t>(std::clamp(a + 0.5f, 0.0f, 255.0f));
  }
  std::fill(sums, sums + rowFloats, 0.0f);
  ++pending_;
}

void RowDownsampler::addRow(const std::uint8_t* rgba) {
  if (sourceRow_ >= static_cast<int>(rows_.size())) return;
  // row.first never falls from one source row to the next, so target rows above it are complete
  // and can be flushed.
  const Cover row = rows_[static_cast<std::size_t>(sourceRow_++)];
  while (pending_ < row.first) flushRow();
  const std::size_t rowFloats = out_.stride();
  float* upper = &sums_[static_cast<std::size_t>(row.first % 2) * rowFloats];
  float* lower = &sums_[static_cast<std::size_t>((row.first + 1) % 2) * rowFloats];
  for (std::size_t x = 0; x < columns_.size(); ++x) {
    const std::uint8_t* p = rgba + x * 4;
    if (p[3] == 0) continue;
    const Cover& column = columns_[x];
    const float a = p[3];
    const float px[4] = {p[0] * a, p[1] * a, p[2] * a, a};
    const float weights[2][2] = {{row.weight * column.weight, row.weight * column.spill},
                                 {row.spill * column.weight, row.spill * column.spill}};
    float* targets[2] = {upper, lower};
    for (int r = 0; r < 2; ++r) {
      float* t = targets[r] + static_cast<std::size_t>(column.first) * 4;
      for (int k = 0; k < 2; ++k) {
        const float w = weights[r][k];
        // This is also a bounds check: in the last target column spill is 0, and k = 1 would land
        // outside the row.
        if (w == 0.0f) continue;
        for (int c = 0; c < 4; ++c) t[k * 4 + c] += px[c] * w;
      }
    }
  }
}

Bitmap RowDownsampler::finish() {
  while (pending_ < out_.height()) flushRow();
  return std::move(out_);
}

}  // namespace platform::graphics
