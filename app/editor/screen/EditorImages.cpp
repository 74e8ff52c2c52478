/*
 * Supplies the editor's pictures: an image found among the app's resources wins, otherwise a
 * substitute is drawn in code. The drawing is chosen by the bare name, so the bundle matters for
 * the lookup alone, and a name without a drawing gives a blank 1 by 1 image. Nothing is cached
 * here, so a fallback is rendered anew on each call.
 */
#include "app/editor/screen/EditorImages.h"

#include "app/editor/screen/EditorStyle.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"

using platform::graphics::Context;
using platform::graphics::Path;
using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Rect;
using platform::ui::Size;

namespace {

ImagePtr drawn(const std::string& name) {
  auto accent = editor_style::waveColor();
  if (name == "Indicator") {
    return platform::ui::renderImage({14, 200}, 0, [&](Context& ctx) {
      ctx.setFillColor(Color::rgba255(40, 200, 90));
      // Bar and knob share the centre line x = 7: 6 + 2 / 2 for the bar, 1 + 12 / 2 for the knob.
      ctx.fillRect(Rect(6, 0, 2, 200));
      ctx.fillPath(Path::ellipse(Rect(1, 0, 12, 12)));
    });
  }
  if (name == "semicircleLeft" || name == "semicircleRight") {
    bool right = name == "semicircleRight";
    // Half a disc whose flat side lies on the edge that faces the range.
    return platform::ui::renderImage({20, 40}, 0, [&](Context& ctx) {
      ctx.setFillColor(accent);
      // The disc is 40 wide and the image 20, so the image edge cuts it. At x = 0 the left half
      // remains, at x = -20 the right half.
      ctx.fillPath(Path::ellipse(Rect(right ? -20 : 0, 0, 40, 40)));
    });
  }
  if (name == "Popover") {
    return platform::ui::renderImage({40, 22}, 0, [&](Context& ctx) {
      ctx.setFillColor(Color::darkGrayColor());
      ctx.fillPath(Path::roundedRect(Rect(0, 0, 40, 22), 4));
    });
  }
  if (name == "play@2x" || name == "pause@2x") {
    bool play = name == "play@2x";
    return platform::ui::renderImage({44, 44}, 0, [&](Context& ctx) {
      ctx.setFillColor(accent);
      ctx.fillPath(Path::ellipse(Rect(0, 0, 44, 44)));
      ctx.setFillColor(Color::whiteColor());
      if (play) {
        Path p;
        // The triangle's corners average to about x = 22, y = 22, the middle of the disc.
        p.moveTo({17, 12});
        p.lineTo({33, 22});
        p.lineTo({17, 32});
        p.close();
        ctx.fillPath(p);
      } else {
        ctx.fillRect(Rect(15, 13, 5, 18));
        ctx.fillRect(Rect(24, 13, 5, 18));
      }
    });
  }
  if (name == "slider_thumb_bg") {
    return platform::ui::renderImage({300, 40}, 1, [&](Context& ctx) {
      ctx.setFillColor(accent.withAlpha(0.25));
      ctx.fillRect(Rect(0, 0, 300, 40));
      ctx.setStrokeColor(accent);
      ctx.setLineWidth(2);
      // A stroke 2 wide straddles its path, so the path is inset by 1 to keep the border whole
      // inside the image.
      ctx.strokeRect(Rect(1, 1, 298, 38));
    });
  }
  return platform::ui::renderImage({1, 1}, 1, [](Context&) {});
}

}  // namespace

ImagePtr editorImage(const std::string& bundle, const std::string& name) {
  std::string resource = bundle.empty() ? name : bundle + "/" + name;
  if (auto image = platform::ui::Image::named(resource)) return image;
  return drawn(name);
}
