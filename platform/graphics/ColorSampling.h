#pragma once

#include "platform/graphics/Bitmap.h"

namespace platform::graphics {

// The mean colour of the pixels inside a region (clipped to the picture), each pixel weighted by
// its alpha; the alpha of the answer is the mean alpha. Clear when nothing lies inside.
Color averageColor(const Bitmap& bitmap, const Rect& region);
inline Color averageColor(const Bitmap& bitmap) {
  return averageColor(bitmap, Rect(0, 0, bitmap.width(), bitmap.height()));
}

// The most frequent colour of a region: pixels are grouped into buckets of 16 levels per channel,
// and the answer is the mean of the fullest bucket (ties: the bucket seen first). Pixels with
// alpha below 128 are ignored. Clear when no pixel counts.
Color dominantColor(const Bitmap& bitmap, const Rect& region);
inline Color dominantColor(const Bitmap& bitmap) {
  return dominantColor(bitmap, Rect(0, 0, bitmap.width(), bitmap.height()));
}

}  // namespace platform::graphics
