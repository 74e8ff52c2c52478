/*
 * Finds a picture by resource name, first in the app bundle and then among a few shapes drawn in
 * code. The drawings are matched by exact name, and a name known to neither gives null. No result
 * is kept here, so callers that need a picture often should hold on to it.
 */
#include "app/screens/wallpapers/WallpaperImages.h"

#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"

using platform::graphics::Context;
using platform::graphics::Path;
using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Rect;

namespace {

ImagePtr drawn(const std::string& name) {
  using platform::ui::renderImage;
  if (name == "Wallpaper-blnkst-2") {
    // A grey card with a small picture sign in its middle.
    return renderImage({115, 205}, 0, [](Context& ctx) {
      ctx.setFillColor(Color::withWhite(0.9));
      ctx.fillRect(Rect(0, 0, 115, 205));
      ctx.setFillColor(Color::withWhite(0.78));
      Path hill;
      // The y axis points down, so the smaller number is the higher peak: one at 96 and a lower
      // one at 102, on a base at 118.
      hill.moveTo({37, 118});
      hill.lineTo({52, 96});
      hill.lineTo({63, 110});
      hill.lineTo({70, 102});
      hill.lineTo({80, 118});
      hill.close();
      ctx.fillPath(hill);
      ctx.fillPath(Path::ellipse(Rect(66, 86, 8, 8)));
    });
  }
  if (name == "ic_wallpapers_active" || name == "ic_wallpaper_download") {
    // Both names share the 26-point canvas; the flag picks the colour, and the return after the
    // outline keeps the arrow out of the tab picture.
    const bool tab = name == "ic_wallpapers_active";
    return renderImage({26, 26}, 0, [tab](Context& ctx) {
      ctx.setStrokeColor(tab ? platform::ui::systemTintColor() : Color::whiteColor());
      ctx.setLineWidth(2);
      if (tab) {
        ctx.strokePath(Path::roundedRect(Rect(6, 2, 14, 22), 2));
        return;
      }
      Path arrow;
      arrow.moveTo({13, 3});
      arrow.lineTo({13, 17});
      // Each moveTo starts a separate stroke, so shaft, head and base line are not joined to each
      // other.
      arrow.moveTo({7, 11});
      arrow.lineTo({13, 17});
      arrow.lineTo({19, 11});
      arrow.moveTo({4, 22});
      arrow.lineTo({22, 22});
      ctx.strokePath(arrow);
    });
  }
  if (name == "ic_wallpaper_dislike") {
    return renderImage({26, 26}, 0, [](Context& ctx) {
      ctx.setStrokeColor(Color::whiteColor());
      ctx.setLineWidth(2);
      ctx.strokePath(Path::ellipse(Rect(3, 3, 20, 20)));
      Path bar;
      // Both ends lie about 8.5 points from the centre (13, 13), so the bar stays inside the
      // circle of radius 10.
      bar.moveTo({7, 19});
      bar.lineTo({19, 7});
      ctx.strokePath(bar);
    });
  }
  if (name == "ic_banner_close") {
    return renderImage({30, 30}, 0, [](Context& ctx) {
      ctx.setStrokeColor(Color::darkGrayColor());
      ctx.setLineWidth(2);
      Path cross;
      cross.moveTo({10, 10});
      cross.lineTo({20, 20});
      cross.moveTo({20, 10});
      cross.lineTo({10, 20});
      ctx.strokePath(cross);
    });
  }
  return nullptr;
}

}  // namespace

ImagePtr wallpaperImage(const std::string& name) {
  if (auto shipped = platform::ui::Image::named(name)) return shipped;
  return drawn(name);
}
