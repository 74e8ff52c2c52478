/*
 * Finds a background colour and three text colours in a picture by counting how many pixels share
 * each exact colour. Both getColors forms redraw the picture at the wanted size and end in
 * colorsOfBitmap. There a narrow strip near the left edge alone decides the background. The counts
 * of the whole picture then supply the text candidates, tried from the most frequent down against
 * that background. Nothing is kept between calls.
 */
#include "app/widgets/UIImageColors.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "app/widgets/ZVColorTests.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Renderer.h"

using platform::graphics::Bitmap;
using platform::graphics::Color;
using platform::ui::Image;
using platform::ui::ImagePtr;
using platform::ui::Size;
using namespace zv_color;

namespace {

// Counted colours keyed by their 8-bit red, green and blue.
using ColorCounts = std::unordered_map<std::uint32_t, std::int64_t>;

std::uint32_t keyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Red lands in bits 16 to 23, so (250, 128, 3) becomes 0xFA8003. colorOfKey undoes this layout;
  // change both together.
  return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}
Color colorOfKey(std::uint32_t key) {
  return Color::rgba255(int(key >> 16), int((key >> 8) & 0xff), int(key & 0xff));
}
// The key of a colour whose components are exact 8-bit levels; none otherwise.
std::optional<std::uint32_t> exactKey(const Color& c) {
  std::uint8_t levels[3];
  const double components[3] = {c.red, c.green, c.blue};
  for (int i = 0; i < 3; ++i) {
    double scaled = components[i] * 255;
    // The tolerance absorbs floating-point error in a level divided by 255. A component of 0.5
    // scales to 127.5, which is no level, and yields no key.
    if (scaled < 0 || scaled > 255 || std::fabs(scaled - std::round(scaled)) > 1e-9)
      return std::nullopt;
    levels[i] = static_cast<std::uint8_t>(std::lround(scaled));
  }
  return keyOf(levels[0], levels[1], levels[2]);
}

std::vector<PCCountedColor> sortedByCount(std::vector<PCCountedColor> colors) {
  std::stable_sort(
      colors.begin(), colors.end(),
      [](const PCCountedColor& a, const PCCountedColor& b) { return a.count > b.count; });
  return colors;
}

Color chooseBackground(const ColorCounts& edge, int height) {
  // A strip 250 pixels high gives 2 (2.5 cut off), so a colour needs at least 3 pixels. Below a
  // height of 100 every colour passes.
  const std::int64_t threshold = static_cast<std::int64_t>(height * 0.01);
  std::vector<PCCountedColor> candidates;
  for (const auto& [key, count] : edge)
    if (count > threshold) candidates.push_back({colorOfKey(key), count});
  candidates = sortedByCount(std::move(candidates));
  // Black stands in when no colour qualifies, as with a bitmap of five columns or fewer, whose
  // strip is empty.
  PCCountedColor first =
      candidates.empty() ? PCCountedColor{Color::blackColor(), 1} : candidates[0];
  if (!isBlackOrWhite(first.color)) return first.color;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    // If black leads with 1000 pixels, a colour with 400 (0.4) replaces it and one with 300 (0.3)
    // does not. The counts are in falling order, so the first low ratio ends the search.
    double ratio = double(candidates[i].count) / double(first.count);
    if (ratio <= 0.3) break;
    if (!isBlackOrWhite(candidates[i].color)) return candidates[i].color;
  }
  return first.color;
}

}  // namespace

ImagePtr UIImageColors::resizeForUIImageColors(const Image& image, Size newSize) {
  return platform::ui::renderImage(newSize, 0, [&](platform::graphics::Context& ctx) {
    ctx.drawImage(image.bitmap(), platform::ui::Rect(0, 0, newSize.width, newSize.height));
  });
}

platform::Result<UIImageColors> UIImageColors::getColors(const Image& image, Size scaleDownSize) {
  Size size = scaleDownSize;
  // Only two zero sides ask for the default: a 500 by 1000 picture becomes 250 by 500. One zero
  // side passes through and ends as the resize error.
  if (size.width == 0 && size.height == 0) {
    Size original = image.size();
    double ratio = original.height > 0 ? original.width / original.height : 0;
    size = {250, ratio > 0 ? 250 / ratio : 0};
  }
  ImagePtr resized = image.bitmap().empty() ? nullptr : resizeForUIImageColors(image, size);
  if (!resized) {
    return platform::Error::withDescription(
        kErrorDomain, kResizeFailed,
        "UIImageColors.resizeForUIImageColors failed: "
        "UIGraphicsGetImageFromCurrentImageContext returned nil");
  }
  if (resized->bitmap().empty()) {
    return platform::Error::withDescription(
        kErrorDomain, kBitmapFailed,
        "UIImageColors.getColors failed: could not create CGBitmapContext");
  }
  return colorsOfBitmap(resized->bitmap());
}

void UIImageColors::getColors(ImagePtr image, Size scaleDownSize,
                              std::function<void(platform::Result<UIImageColors>)> handler) {
  // The lambda copies its arguments because it can outlive this call. The handler is called once,
  // on success or failure, and must not be empty.
  platform::DispatchQueue::global()->async([image, scaleDownSize, handler] {
    auto result = image ? getColors(*image, scaleDownSize)
                        : platform::Result<UIImageColors>(platform::Error::withDescription(
                              kErrorDomain, kResizeFailed, "UIImageColors.getColors: no image"));
    platform::DispatchQueue::main()->async([handler, result] { handler(result); });
  });
}

UIImageColors UIImageColors::colorsOfBitmap(const Bitmap& bitmap) {
  const int width = bitmap.width(), height = bitmap.height();
  ColorCounts all, edge;
  all.reserve(static_cast<std::size_t>(width) * height);
  edge.reserve(static_cast<std::size_t>(height));
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      auto p = bitmap.pixel(x, y);
      // Premultiplied as the bitmap context holds them.
      auto premultiply = [&](std::uint8_t v) {
        // Adding 127 rounds to the nearest level: 200 at alpha 128 gives 25727 / 255 = 100.
        return static_cast<std::uint8_t>((v * p.a + 127) / 255);
      };
      std::uint32_t key = keyOf(premultiply(p.r), premultiply(p.g), premultiply(p.b));
      ++all[key];
      if (x >= 5 && x <= 10) ++edge[key];
    }
  }

  UIImageColors colors;
  colors.backgroundColor = chooseBackground(edge, height);
  const bool darkBackground = isDarkColor(colors.backgroundColor);

  std::vector<PCCountedColor> candidates;
  for (const auto& entry : all) {
    Color adjusted = colorWithMinimumSaturation(colorOfKey(entry.first), 0.15);
    if (isDarkColor(adjusted) == darkBackground) continue;
    std::int64_t count = 0;
    // The count is that of the adjusted colour, not of the one it came from. A colour adjusted to
    // one the picture lacks gets 0 and sorts last.
    if (auto key = exactKey(adjusted)) {
      auto it = all.find(*key);
      if (it != all.end()) count = it->second;
    }
    candidates.push_back({adjusted, count});
  }
  candidates = sortedByCount(std::move(candidates));

  std::optional<Color> primary, secondary, detail;
  const Color& background = colors.backgroundColor;
  // One pass is enough: each slot repeats the conditions of the slots before it, so a colour
  // refused for one slot could not fill a later one.
  for (const auto& candidate : candidates) {
    const Color& c = candidate.color;
    if (!primary) {
      if (isContrastingColorWithCompareColor(c, background)) primary = c;
    } else if (!secondary) {
      if (isDistinctWithCompareColor(c, *primary) &&
          isContrastingColorWithCompareColor(c, background))
        secondary = c;
    } else if (isDistinctWithCompareColor(c, *secondary) &&
               isDistinctWithCompareColor(c, *primary) &&
               isContrastingColorWithCompareColor(c, background)) {
      detail = c;
      break;
    }
  }
  Color fallback = darkBackground ? Color::whiteColor() : Color::blackColor();
  colors.primaryColor = primary.value_or(fallback);
  colors.secondaryColor = secondary.value_or(fallback);
  colors.detailColor = detail.value_or(fallback);
  return colors;
}
