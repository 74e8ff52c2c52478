/*
 * Draws a translucent panel with a raised tab at its left and places the close button on that tab.
 * The constructor adds the tab's height and makes the button once; drawing only paints the
 * outline, from the current frame.
 */
#include "app/screens/wallpapers/ZVSmallBannerSuperView.h"

#include "app/screens/wallpapers/WallpaperImages.h"
#include "app/screens/wallpapers/WallpaperLayout.h"
#include "platform/graphics/Path.h"

using platform::ui::Color;
using platform::ui::Rect;

namespace {
// Added to the height asked for: a 50-point frame makes a 78-point view.
constexpr double kTabHeight = 28;
}

ZVSmallBannerSuperView::ZVSmallBannerSuperView(const Rect& frame)
    : View(Rect(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height + kTabHeight)) {
  // The area above the straight top edge, beside the tab, is left unpainted and the panel itself
  // has alpha 0.9, so what lies behind must show through.
  setOpaque(false);
  // Made once here: drawing may run many times and must not add a button each time.
  closeButton_ = std::make_shared<platform::ui::Button>(
      Rect(wallpaper_layout::singlePrecision(14.0 / 3.0), 5, 30, 30));
  closeButton_->setImage(wallpaperImage("ic_banner_close"));
  closeButton_->addTarget(
      this, [this](platform::ui::Control& sender) { tgt(sender); },
      platform::ui::kControlEventTouchUpInside);
  addSubview(closeButton_);
}

void ZVSmallBannerSuperView::drawRect(platform::graphics::Context& ctx, const Rect&) {
  const double w = frame().size.width, h = frame().size.height;
  platform::graphics::Path outline;
  outline.moveTo({0, 10});
  outline.curveTo({60, 30}, {42, 0}, {30, 30});
  outline.lineTo({w, 30});
  outline.lineTo({w, h});
  outline.lineTo({0, h});
  outline.close();
  const Color panel = Color::whiteColor().withAlpha(0.9);
  ctx.setFillColor(panel);
  ctx.setStrokeColor(panel);
  ctx.fillPath(outline);
  ctx.strokePath(outline);
}
