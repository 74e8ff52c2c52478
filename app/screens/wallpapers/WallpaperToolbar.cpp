/*
 * Draws the bar's items and turns the end of a touch into a press. Drawing and hit testing each
 * divide the width into equal slots, one per item, so a change to one division must be made in the
 * other too.
 */
#include "app/screens/wallpapers/WallpaperToolbar.h"

using platform::ui::BarButtonItemPtr;
using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;

namespace {
constexpr double kIconSize = 26;
}

WallpaperToolbar::WallpaperToolbar(const Rect& frame) : Toolbar(frame) {
  // Opaque: the sliding notice rests behind it.
  setBackgroundColor(Color::withWhite(0.08));
  setBarStyle(BarStyle::Black);
}

BarButtonItemPtr WallpaperToolbar::itemAtPoint(Point point) const {
  const auto& all = items();
  const double width = bounds().size.width;
  // These guards prevent a division by zero and an index past the end: with four items over 320
  // points, x = 319 gives index 3, but x = 320 would give 4.
  if (all.empty() || width <= 0 || point.x < 0 || point.x >= width) return nullptr;
  return all[static_cast<std::size_t>(point.x / (width / static_cast<double>(all.size())))];
}

void WallpaperToolbar::drawRect(platform::graphics::Context& ctx, const Rect&) {
  const auto& all = items();
  const double slot =
      bounds().size.width / static_cast<double>(std::max<std::size_t>(all.size(), 1));
  const double y = (bounds().size.height - kIconSize) / 2;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i]->image()) continue;
    // Saving and restoring the state keeps a disabled item's dimming from reaching the next one.
    ctx.saveState();
    if (!all[i]->isEnabled()) ctx.setAlpha(0.35);
    // Centres the icon in its slot: with slots of 80, the second starts at 80 × 1.5 − 13 = 107.
    const double x = slot * (static_cast<double>(i) + 0.5) - kIconSize / 2;
    ctx.drawImage(all[i]->image()->bitmap(), Rect(x, y, kIconSize, kIconSize));
    ctx.restoreState();
  }
}

void WallpaperToolbar::touchesEnded(const std::vector<platform::ui::Touch>& touches) {
  if (touches.empty()) return;
  if (auto item = itemAtPoint(convertPointFrom(touches.front().location, nullptr))) item->press();
}
