/*
 * Draws the messenger glyph from one vector outline and dresses system buttons with it. The
 * rectangular button uses the outline at its own size as its image, beside a title; the circular
 * one uses a picture in which the outline is stretched over a centred square, and shows it as a
 * background that scales with the button. The style picks the colours in both, and a value outside
 * the enum leaves them and the picture unset. Lengths are in points, and the screen's scale
 * decides the pixels.
 */
#include "messenger/VVSDKMessengerShareButton.h"

#include <cmath>

#include "platform/app/Bundle.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

using platform::graphics::Path;
using platform::ui::AffineTransform;
using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

namespace {

// As tall as the rectangular button. The outline is 17 points wide, so 6 points stay empty on its
// right.
constexpr Size kGlyphImageSize{23.0, 45.0};
constexpr double kCircleImageSide = 75.0;
// The box the glyph's own outline fills inside the rectangular button's glyph image.
const Rect kGlyphOutline(0.0, 14.4, 17.0, 17.1);

// The messenger glyph in the rectangular glyph image's points: the bubble, then the bolt drawn
// the other way round, so under the non-zero rule the bolt stays a hole.
Path glyphPath() {
  // curveTo() takes the end point first and then the two control points. The outline's extremes, x
  // from 0 to 17 and y from 14.4 to 31.5, must agree with kGlyphOutline, or the circular button's
  // glyph is misplaced.
  Path path;
  path.moveTo({8.5, 14.4});
  path.curveTo({0.0, 22.3}, {3.8, 14.4}, {0.0, 18.0});
  path.curveTo({3.2, 28.5}, {0.0, 24.8}, {1.2, 27.0});
  path.lineTo({3.2, 31.5});
  path.lineTo({6.1, 29.9});
  path.curveTo({8.5, 30.2}, {6.9, 30.1}, {7.7, 30.2});
  path.curveTo({17.0, 22.3}, {13.2, 30.2}, {17.0, 26.6});
  path.curveTo({8.5, 14.4}, {17.0, 17.9}, {13.2, 14.4});
  path.close();
  path.moveTo({9.4, 25.0});
  for (Point p : {Point{7.2, 22.7}, Point{3.0, 25.1}, Point{7.6, 20.2}, Point{9.8, 22.5},
                  Point{14.0, 20.2}, Point{9.4, 25.0}}) {
    path.lineTo(p);
  }
  path.close();
  return path;
}

std::shared_ptr<Button> makeSystemButton(const Rect& frame) {
  auto button = Button::make(Button::Type::System);
  button->setFrame(frame);
  return button;
}

}  // namespace

Color VVSDKMessengerBlueColor() { return Color::rgba(0.0, 132.0 / 255.0, 1.0, 1.0); }

double VVSDKMessengerPixelAlignedValue(double length) {
  // At scale 2, 10.3 points are 20.6 pixels, which round to 21 and give 10.5 points.
  double scale = platform::ui::Screen::main().scale();
  return std::round(length * scale) / scale;
}

Rect VVSDKMessengerRectCenteredInRect(double width, double height, const Rect& outer) {
  return Rect(outer.midX() - width / 2, outer.midY() - height / 2, width, height);
}

ImagePtr VVSDKMessengerGlyphPath(const Color& color) {
  // A scale of 0 stands for the screen's scale, so at scale 2 the bitmap is 46 x 90 pixels.
  return platform::ui::renderImage(kGlyphImageSize, 0, [&](platform::graphics::Context& ctx) {
    ctx.setFillColor(color);
    ctx.fillPath(glyphPath());
  });
}

ImagePtr VVSDKMessengerCircularButtonImage(const Color& fill, const std::optional<Color>& border,
                                           const Color& glyph) {
  double side = VVSDKMessengerPixelAlignedValue(kCircleImageSide);
  return platform::ui::renderImage({side, side}, 0, [&](platform::graphics::Context& ctx) {
    // The inset of 1 point leaves room for the border: its stroke is centred on the edge and
    // reaches half a point outwards, still inside the picture. The numbers fit a side of 75 and
    // must change with kCircleImageSide.
    Path circle = Path::ellipse(Rect(1.0, 1.0, 73.0, 73.0));
    ctx.setFillColor(fill);
    ctx.fillPath(circle);
    if (border) {
      ctx.setLineWidth(1.0);
      ctx.setStrokeColor(*border);
      ctx.strokePath(circle);
    }
    // 0.666 of 75 is 49.95, which at scale 2 rounds to 50 points; centred, the box then starts at
    // 12.5.
    double boxSide = VVSDKMessengerPixelAlignedValue(0.666 * side);
    Rect box = VVSDKMessengerRectCenteredInRect(boxSide, boxSide, Rect(0, 0, side, side));
    // The same outline, each point at its fraction of the glyph box.
    Path path = glyphPath();
    // The steps apply in reading order: move the outline's corner to the origin, stretch it to the
    // box, move it into place. The bubble's top (8.5, 14.4) becomes (8.5, 0), then (25, 0), then
    // (37.5, 12.5).
    path.apply(AffineTransform::translation(-kGlyphOutline.origin.x, -kGlyphOutline.origin.y)
                   .concat(AffineTransform::scale(box.size.width / kGlyphOutline.size.width,
                                                  box.size.height / kGlyphOutline.size.height))
                   .concat(AffineTransform::translation(box.origin.x, box.origin.y)));
    ctx.setFillColor(glyph);
    ctx.fillPath(path);
  });
}

std::shared_ptr<Button> VVSDKMessengerShareButton::rectangularButtonWithStyle(unsigned style) {
  auto button = makeSystemButton(Rect(0, 0, 365.0, 45.0));
  button->titleLabel()->setFont(platform::ui::Font::named("HelveticaNeue", 16.0));
  button->layer().setCornerRadius(5.0);
  button->setTitle(platform::Bundle::mainBundle()->localizedString("Send"));

  const Color blue = VVSDKMessengerBlueColor();
  const Color white = Color::whiteColor();
  // Set by each known style; the default case returns before it is used.
  Color glyph;
  switch (style) {
    case VVSDKMessengerShareButtonStyleBlue:
      button->setBackgroundColor(blue);
      button->setTitleColor(white);
      button->setTintColor(white);
      glyph = white;
      break;
    case VVSDKMessengerShareButtonStyleWhite:
    case VVSDKMessengerShareButtonStyleWhiteBordered:
      button->setBackgroundColor(white);
      button->setTitleColor(blue);
      glyph = blue;
      // The two white looks differ only in this border.
      if (style == VVSDKMessengerShareButtonStyleWhiteBordered) {
        button->layer().setBorderColor(blue);
        button->layer().setBorderWidth(1.0);
      }
      break;
    default:
      button->setImage(nullptr);
      return button;
  }
  button->setImage(VVSDKMessengerGlyphPath(glyph));
  return button;
}

std::shared_ptr<Button> VVSDKMessengerShareButton::circularButtonWithStyle(unsigned style,
                                                                           double width) {
  auto button = makeSystemButton(Rect(0, 0, width, width));
  button->setContentMode(platform::ui::ContentMode::ScaleToFill);

  const Color blue = VVSDKMessengerBlueColor();
  const Color white = Color::whiteColor();
  ImagePtr image;
  // The white styles also fill the button's square behind the circle, while blue leaves the
  // corners clear.
  switch (style) {
    case VVSDKMessengerShareButtonStyleWhiteBordered:
      button->setBackgroundColor(white);
      image = VVSDKMessengerCircularButtonImage(white, blue, blue);
      break;
    case VVSDKMessengerShareButtonStyleWhite:
      button->setBackgroundColor(white);
      image = VVSDKMessengerCircularButtonImage(white, std::nullopt, blue);
      break;
    case VVSDKMessengerShareButtonStyleBlue:
      button->setTintColor(white);
      image = VVSDKMessengerCircularButtonImage(blue, std::nullopt, white);
      break;
    // The image stays null, so an unknown style gets no background picture.
    default:
      break;
  }
  button->setBackgroundImage(image);
  return button;
}
