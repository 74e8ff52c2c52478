#pragma once

#include "platform/ui/Toolbar.h"

// The wallpaper screen's bottom bar: its items' images spread evenly over a dark band, a
// disabled item dimmed; a tap presses the item under it.
class WallpaperToolbar : public platform::ui::Toolbar {
 public:
  explicit WallpaperToolbar(const platform::ui::Rect& frame);

  // The item whose slot holds the point (in the bar's coordinates).
  platform::ui::BarButtonItemPtr itemAtPoint(platform::ui::Point point) const;
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;
  void touchesEnded(const std::vector<platform::ui::Touch>& touches) override;
};
