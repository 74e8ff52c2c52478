/*
 * Supplies the GIF screen's pictures by name, preferring the app bundle's and otherwise drawing
 * them with plain paths and rectangles. The helpers each render one picture; giffScreenImage()
 * keeps their results in statics, so callers asking for the same name share one image.
 */
#include "app/screens/gifs/GiffScreenImages.h"

#include <numbers>

#include "app/widgets/WidgetStyle.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"

using platform::graphics::Context;
using platform::graphics::Path;
using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

// A white disc with a dark outline and the glyph drawn over it.
ImagePtr playerControl(bool pause) {
  return platform::ui::renderImage({60, 60}, 0, [&](Context& ctx) {
    Path disc;
    disc.addArc({30, 30}, 28, 0, 2 * std::numbers::pi, true);
    ctx.setFillColor(Color::whiteColor().withAlpha(0.9));
    ctx.fillPath(disc);
    ctx.setFillColor(widget_style::accentColor());
    if (pause) {
      // The bars cover x 21 to 27 and 33 to 39, which is symmetric about the disc's centre at 30.
      ctx.fillRect(Rect(21, 19, 6, 22));
      ctx.fillRect(Rect(33, 19, 6, 22));
      return;
    }
    Path triangle;
    // The corners average to x = (24 + 43 + 24) / 3, about 30.3, so the triangle looks centred
    // although its box sits to the right.
    triangle.moveTo({24, 18});
    triangle.lineTo({43, 30});
    triangle.lineTo({24, 42});
    triangle.close();
    ctx.fillPath(triangle);
  });
}

ImagePtr flag() {
  return platform::ui::renderImage({22, 22}, 0, [](Context& ctx) {
    ctx.setFillColor(widget_style::accentColor());
    ctx.fillRect(Rect(4, 2, 2, 19));
    Path cloth;
    // The cloth starts at x = 6, where the pole ends; the point at (15, 8) cuts the notch into its
    // free edge.
    cloth.moveTo({6, 3});
    cloth.lineTo({19, 3});
    cloth.lineTo({15, 8});
    cloth.lineTo({19, 13});
    cloth.lineTo({6, 13});
    cloth.close();
    ctx.fillPath(cloth);
  });
}

// A grey field with a note in the middle.
ImagePtr cover(double side) {
  return platform::ui::renderImage({side, side}, 1, [&](Context& ctx) {
    ctx.drawLinearGradient({Color::withWhite(0.78), Color::withWhite(0.56)}, {0, 1}, {0, 0},
                           {0, side});
    // All measures are tenths of the side, so one drawing serves both sizes. For 120, u is 12: the
    // note's head is centred at (48, 79.2) and the stem runs from y 36 down to 79.2, level with
    // that centre.
    const double u = side / 10;
    ctx.setFillColor(Color::whiteColor().withAlpha(0.85));
    Path note;
    note.addArc({4 * u, 6.6 * u}, 0.9 * u, 0, 2 * std::numbers::pi, true);
    ctx.fillPath(note);
    ctx.fillRect(Rect(4.6 * u, 3 * u, 0.35 * u, 3.6 * u));
    ctx.fillRect(Rect(4.6 * u, 3 * u, 1.8 * u, 0.5 * u));
  });
}

// The share arrow out of a box, and an "i" in a circle, in white on the tinted buttons.
ImagePtr controlGlyph(bool share) {
  return platform::ui::renderImage({24, 24}, 0, [&](Context& ctx) {
    ctx.setStrokeColor(Color::whiteColor());
    ctx.setFillColor(Color::whiteColor());
    ctx.setLineWidth(2);
    if (share) {
      Path box;
      // The outline stays open between x 8 and 16 at the top, where the arrow's shaft enters the
      // box.
      box.moveTo({8, 10});
      box.lineTo({5, 10});
      box.lineTo({5, 21});
      box.lineTo({19, 21});
      box.lineTo({19, 10});
      box.lineTo({16, 10});
      ctx.strokePath(box);
      ctx.strokeLine({12, 3}, {12, 15});
      ctx.strokeLine({8, 7}, {12, 3});
      ctx.strokeLine({16, 7}, {12, 3});
      return;
    }
    Path ring;
    ring.addArc({12, 12}, 10, 0, 2 * std::numbers::pi, true);
    ctx.strokePath(ring);
    ctx.fillRect(Rect(11, 10, 2, 8));
    ctx.fillRect(Rect(11, 6, 2, 2));
  });
}

}  // namespace

ImagePtr giffScreenImage(const std::string& name) {
  // The bundle is asked on every call, before the drawings.
  if (auto bundled = platform::ui::Image::named(name)) return bundled;
  // All seven are drawn together, the first time a name is not found in the bundle, and kept until
  // the program ends.
  static const ImagePtr play = playerControl(false), pause = playerControl(true), report = flag(),
                        artist = cover(120), artistCover = cover(320), share = controlGlyph(true),
                        info = controlGlyph(false);
  if (name == "pl") return play;
  if (name == "ps") return pause;
  if (name == "flg") return report;
  if (name == "unknown_artist") return artist;
  if (name == "unknown_artist_cover") return artistCover;
  if (name == "gif_share") return share;
  if (name == "gif_instructions") return info;
  // A name outside the list gives null, so a new picture needs both a drawing and a line here.
  return nullptr;
}
