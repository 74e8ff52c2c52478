#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Result.h"
#include "platform/graphics/Color.h"
#include "platform/ui/Image.h"

// A colour and how many pixels of a picture have it.
struct PCCountedColor {
  platform::graphics::Color color;
  std::int64_t count = 0;
};

// The colours derived from a picture: a background (from a strip near its left edge) and three
// text colours that stand out against it. Every field is set when the extraction succeeds.
struct UIImageColors {
  platform::graphics::Color backgroundColor;
  platform::graphics::Color primaryColor;
  platform::graphics::Color secondaryColor;
  platform::graphics::Color detailColor;

  static constexpr const char* kErrorDomain = "UIImageColors";
  enum ErrorCode : std::int64_t { kResizeFailed = 1, kBitmapFailed = 2 };

  // Scales the picture down to `scaleDownSize` points (the zero size: 250 points wide at the
  // picture's aspect) at the screen's scale and counts its colours. Runs on the caller's thread.
  // A size with a zero side, or an empty picture, gives an error.
  static platform::Result<UIImageColors> getColors(const platform::ui::Image& image,
                                                   platform::ui::Size scaleDownSize = {});
  // The same work on the global queue; the handler hears the result on the main queue.
  static void getColors(platform::ui::ImagePtr image, platform::ui::Size scaleDownSize,
                        std::function<void(platform::Result<UIImageColors>)> handler);
  // The picture drawn into a transparent context of the size at the screen's scale; null for a
  // size with a zero side.
  static platform::ui::ImagePtr resizeForUIImageColors(const platform::ui::Image& image,
                                                       platform::ui::Size newSize);

  // The extraction proper, on pixels: red, green and blue of every pixel premultiplied by its
  // alpha (a transparent pixel counts as black).
  static UIImageColors colorsOfBitmap(const platform::graphics::Bitmap& bitmap);
};
