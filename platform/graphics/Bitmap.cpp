/*
 * Allocates, fills, crops, flips and resizes RGBA pictures. The constructor, cropping and scaling
 * take their storage from forOverwrite, which leaves the bytes uninitialised, so each must write
 * every byte before the picture is used. Scaling first turns each axis into a table of source
 * spans and weights, then resamples rows across into a ring and blends them downwards. It checks
 * isAllowedSize itself; the constructor and forOverwrite do not, which leaves that check to their
 * callers.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/Limits.h"

namespace platform::graphics {

platform::Error graphicsError(GraphicsErrorCode code, std::string description) {
  return platform::Error::withDescription(kGraphicsErrorDomain, code, std::move(description));
}

bool Bitmap::isAllowedSize(int width, int height) {
  // The sides are multiplied in 64 bits, since 65536 x 65536 would overflow an int. Testing the
  // signs first matters: a negative side would turn into a huge number in the cast.
  return width > 0 && height > 0 &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
             Limits::current().pictures.bitmapPixels;
}

Bitmap::Bitmap(int width, int height, Pixel fill) : Bitmap(forOverwrite(width, height)) {
  if (fill == Pixel{}) {
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
  } else {
    // The parameter hides the method of the same name, hence this->.
    this->fill(fill);
  }
}

Bitmap Bitmap::forOverwrite(int width, int height) {
  Bitmap bitmap;
  // If either side is below 1 both stay 0, so -1 x 3 becomes 0 x 0.
  if (width > 0 && height > 0) {
    bitmap.width_ = width;
    bitmap.height_ = height;
    bitmap.pixels_.resize(static_cast<std::size_t>(width) * height * 4);
  }
  return bitmap;
}

void Bitmap::fill(Pixel px) {
  for (std::size_t i = 0; i < pixels_.size(); i += 4) {
    pixels_[i] = px.r, pixels_[i + 1] = px.g, pixels_[i + 2] = px.b, pixels_[i + 3] = px.a;
  }
}

bool Bitmap::isOpaque() const {
  for (std::size_t i = 3; i < pixels_.size(); i += 4) {
    if (pixels_[i] != 255) return false;
  }
  return true;
}

Result<Bitmap> Bitmap::cropped(const Rect& rect) const {
  // Clipping comes last, so the casts and row copies below stay inside the picture. Rect(2, 1, 10,
  // 10) on a 4 x 3 picture becomes 2 x 2 at (2, 1).
  Rect area = rect.standardized().integral().intersection(Rect(0, 0, width_, height_));
  if (area.isEmpty()) {
    return graphicsError(kGraphicsErrorBadArgument,
                         "crop rectangle " + rect.description() + " lies outside the picture");
  }
  int x0 = static_cast<int>(area.minX()), y0 = static_cast<int>(area.minY());
  Bitmap out = forOverwrite(static_cast<int>(area.width()), static_cast<int>(area.height()));
  for (int y = 0; y < out.height_; ++y) {
    std::memcpy(out.data() + y * out.stride(),
                data() + (static_cast<std::size_t>(y0 + y) * width_ + x0) * 4, out.stride());
  }
  return out;
}

Bitmap Bitmap::flippedVertically() const {
  Bitmap out = *this;
  for (int y = 0; y < height_; ++y) {
    // Rows are read from this picture, not from the copy, whose upper rows are already overwritten
    // by the second half.
    std::memcpy(out.data() + y * stride(), data() + (height_ - 1 - y) * stride(), stride());
  }
  return out;
}

namespace {

// Source spans that one destination index covers when resampling n -> m along one axis.
struct Span {
  int first;
  std::vector<float> weights;
};

std::vector<Span> spansFor(int n, int m) {
  std::vector<Span> spans(m);
  double ratio = static_cast<double>(n) / m;
  for (int i = 0; i < m; ++i) {
    Span& s = spans[i];
    if (m >= n) {  // bilinear
      // Pixel centres are matched, not corners. From 2 to 4, index 1 maps to 0.25 and gets weights
      // 0.75 and 0.25; index 0 maps to -0.25, where both neighbours clamp to pixel 0 and one
      // weight of 1 is enough.
      double src = (i + 0.5) * ratio - 0.5;
      int i0 = static_cast<int>(std::floor(src));
      double f = src - i0;
      int a = std::clamp(i0, 0, n - 1), b = std::clamp(i0 + 1, 0, n - 1);
      s.first = std::min(a, b);
      if (a == b) {
        s.weights = {1.0f};
      } else {
        s.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
      }
    } else {  // box (area average)
      // From 5 to 2 the ratio is 2.5: index 0 takes pixels 0 to 2 with weights 0.4, 0.4, 0.2, and
      // index 1 shares pixel 2 at 0.2. The weights add up to 1, so flat areas keep their colour.
      double start = i * ratio, end = (i + 1) * ratio;
      int j0 = static_cast<int>(std::floor(start));
      int j1 = std::min(n, static_cast<int>(std::ceil(end)));
      s.first = j0;
      for (int j = j0; j < j1; ++j) {
        double cover = std::min<double>(j + 1, end) - std::max<double>(j, start);
        s.weights.push_back(static_cast<float>(cover / ratio));
      }
    }
  }
  return spans;
}

}  // namespace

Bitmap Bitmap::scaled(int width, int height) const {
  if (empty() || !isAllowedSize(width, height)) return {};
  if (width == width_ && height == height_) return *this;
  // Work on premultiplied floats so transparent pixels do not bleed their colour. Source rows are
  // resampled across as the output rows reach them and kept in a ring as tall as the tallest
  // vertical span: spans only move down the source, so a row leaves the ring once no later output
  // row needs it, and memory follows the width, not the picture.
  auto xs = spansFor(width_, width);
  auto ys = spansFor(height_, height);
  std::size_t ringRows = 1;
  for (const Span& s : ys) ringRows = std::max(ringRows, s.weights.size());
  const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
  std::vector<float> ring(ringRows * rowFloats);
  std::vector<int> ringHolds(ringRows, -1);  // the source row each ring slot holds
  auto across = [&](int y) -> const float* {
    // A span's rows are consecutive and no more than ringRows, so they never share a slot. From 5
    // rows to 2 the ring has 3 slots: row 2 stays in slot 2 for the second span while rows 3 and 4
    // replace 0 and 1.
    const std::size_t slot = static_cast<std::size_t>(y) % ringRows;
    float* dst = &ring[slot * rowFloats];
    if (ringHolds[slot] == y) return dst;
    ringHolds[slot] = y;
    const std::uint8_t* src = data() + y * stride();
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const Span& s = xs[x];
      for (std::size_t k = 0; k < s.weights.size(); ++k) {
        const std::uint8_t* p = src + (s.first + k) * 4;
        float w = s.weights[k], a = p[3] * w;
        acc[0] += p[0] * a, acc[1] += p[1] * a, acc[2] += p[2] * a, acc[3] += a;
      }
      std::memcpy(dst + x * 4, acc, sizeof acc);
    }
    return dst;
  };
  std::vector<float> row(rowFloats);
  Bitmap out = forOverwrite(width, height);
  for (int y = 0; y < height; ++y) {
    const Span& s = ys[y];
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      const float* src = across(s.first + static_cast<int>(k));
      float w = s.weights[k];
      for (std::size_t i = 0; i < rowFloats; ++i) row[i] += src[i] * w;
    }
    std::uint8_t* dst = out.data() + y * out.stride();
    for (int x = 0; x < width; ++x) {
      float a = row[x * 4 + 3];
      // Avoids dividing by zero, and still writes the pixel because `out` starts uninitialised.
      if (a <= 0.0f) {
        std::memset(dst + x * 4, 0, 4);
        continue;
      }
      // Dividing by alpha restores straight colour. Opaque red averaged with invisible green gives
      // alpha 127.5, stored as 128, and red is still 255. The added 0.5 rounds to nearest, as the
      // cast truncates.
      for (int c = 0; c < 3; ++c) {
        dst[x * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(row[x * 4 + c] / a + 0.5f, 0.0f, 255.0f));
      }
      dst[x * 4 + 3] = static_cast<std::uint8_t>(std::clamp(a + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace platform::graphics
