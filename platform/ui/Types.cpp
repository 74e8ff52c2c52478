/*
 * Computes where content of a given size lands in a rectangle for each content mode, by
 * stretching, scaling or aligning it.
 */
#include "platform/ui/Types.h"

#include <algorithm>

namespace platform::ui {

Rect contentRect(ContentMode mode, Size content, const Rect& b) {
  double w = content.width, h = content.height;
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // Empty content has no aspect ratio, and the divisions below need sizes above zero.
      if (w <= 0 || h <= 0) return b;
      double sx = b.width() / w, sy = b.height() / h;
      // Content of 100 by 50 in a square of 200 has ratios 2 and 4. Fit gives 200 by 100; fill
      // gives 400 by 200, overflowing by 100 on the left and right.
      double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return {b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s};
    }
    default:
      break;
  }
  // Starts centred; edge modes then replace one coordinate and corner modes both.
  double x = b.midX() - w / 2, y = b.midY() - h / 2;
  switch (mode) {
    case ContentMode::Top:
      y = b.minY();
      break;
    case ContentMode::Bottom:
      y = b.maxY() - h;
      break;
    case ContentMode::Left:
      x = b.minX();
      break;
    case ContentMode::Right:
      x = b.maxX() - w;
      break;
    case ContentMode::TopLeft:
      x = b.minX(), y = b.minY();
      break;
    case ContentMode::TopRight:
      x = b.maxX() - w, y = b.minY();
      break;
    case ContentMode::BottomLeft:
      x = b.minX(), y = b.maxY() - h;
      break;
    case ContentMode::BottomRight:
      x = b.maxX() - w, y = b.maxY() - h;
      break;
    default:
      break;
  }
  return {x, y, w, h};
}

}  // namespace platform::ui
