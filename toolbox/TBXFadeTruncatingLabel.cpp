/*
 * Draws a label's text and, where it is wider than its rectangle, fades the chosen ends.
 * drawRect() paints shadow and text into a transparency layer, then multiplies that layer by a
 * horizontal alpha gradient. fadeStops() supplies the stops for this gradient and for the black
 * and white mask of getLinearGradient(), so both fade over the same length.
 */
#include "toolbox/TBXFadeTruncatingLabel.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/TextLayout.h"

namespace {

using platform::ui::Color;
using platform::ui::Rect;

// Parallel lists: colors[i] sits at locations[i], a fraction of the width from 0 to 1.
struct Fade {
  std::vector<Color> colors;
  std::vector<double> locations;
};

// The stops across the rectangle's width: `opaque` where text stays, `clear` at a faded end.
Fade fadeStops(const Rect& rect, bool fadeHead, bool fadeTail, const Color& opaque,
               const Color& clear) {
  // For 120 x 24 this is min(48, 30) = 30, a share of 0.25. As a share cannot pass a quarter, the
  // head's and tail's inner stops do not cross.
  double length = std::min(2 * rect.size.height, std::floor(rect.size.width / 4));
  double share = rect.size.width > 0 ? length / rect.size.width : 0;
  Fade fade;
  auto stop = [&](const Color& color, double at) {
    fade.colors.push_back(color);
    fade.locations.push_back(at);
  };
  // Stops go in by rising location; with both ends faded at 120 x 24 they are 0, 0.25, 0.75 and 1.
  stop(fadeHead ? clear : opaque, 0);
  if (fadeHead) stop(opaque, share);
  if (fadeTail) stop(opaque, 1 - share);
  stop(fadeTail ? clear : opaque, 1);
  return fade;
}

}  // namespace

TBXFadeTruncatingLabel::TBXFadeTruncatingLabel() : TBXFadeTruncatingLabel(Rect()) {}

TBXFadeTruncatingLabel::TBXFadeTruncatingLabel(const Rect& frame) : Label(frame) {
  // Clipping lets the glyphs run on to the edge, where the fade needs something to work on.
  setLineBreakMode(platform::graphics::LineBreakMode::Clip);
  setup();
}

// Also run by awakeFromNib(), which therefore puts a mode set earlier back to kFadeTail.
void TBXFadeTruncatingLabel::setup() {
  setBackgroundColor(Color::clearColor());
  truncateMode_ = kFadeTail;
}

platform::graphics::Bitmap TBXFadeTruncatingLabel::getLinearGradient(const Rect& rect,
                                                                     bool fadeHead, bool fadeTail) {
  platform::graphics::Context mask(rect.size);
  mask.setFillColor(Color::whiteColor());
  mask.fillRect(Rect(0, 0, rect.size.width, rect.size.height));
  if (fadeHead || fadeTail) {
    Fade fade = fadeStops(rect, fadeHead, fadeTail, Color::whiteColor(), Color::blackColor());
    double middle = rect.size.height / 2;
    mask.drawLinearGradient(fade.colors, fade.locations, {0, middle}, {rect.size.width, middle});
  }
  return mask.image();
}

void TBXFadeTruncatingLabel::drawRect(platform::graphics::Context& ctx, const Rect&) {
  if (text().empty()) return;
  Rect rect = textRect();
  platform::graphics::TextStyle style;
  style.font = font();
  style.color = textColor();
  style.alignment = textAlignment();
  style.lineBreakMode = lineBreakMode();
  style.numberOfLines = numberOfLines();
  bool fades =
      truncateMode_ != 0 && platform::graphics::measureText(text(), style).width > rect.size.width;
  ctx.saveState();
  // The layer must open before the shadow and text are drawn, so that the fade acts on them alone
  // and not on what the context already holds beneath.
  if (fades) ctx.beginTransparencyLayer();
  if (shadowColor_) {
    platform::graphics::TextStyle shadow = style;
    shadow.color = *shadowColor_;
    Rect moved = rect;
    moved.origin.x += shadowOffset_.width;
    moved.origin.y += shadowOffset_.height;
    ctx.drawText(text(), moved, shadow);
  }
  ctx.drawText(text(), rect, style);
  if (fades) {
    // The text keeps what the mask keeps: its alpha is multiplied by the fade's.
    Rect bounds = this->bounds();
    Fade fade = fadeStops(rect, truncateMode_ & kFadeHead, truncateMode_ & kFadeTail,
                          Color::whiteColor(), Color::clearColor());
    ctx.saveState();
    ctx.clipToRect(bounds);
    ctx.setBlendMode(platform::graphics::BlendMode::DestinationIn);
    double middle = rect.origin.y + rect.size.height / 2;
    ctx.drawLinearGradient(fade.colors, fade.locations, {rect.origin.x, middle},
                           {rect.origin.x + rect.size.width, middle});
    // Ends the clip and the DestinationIn mode before the layer is merged into the context.
    ctx.restoreState();
    ctx.endTransparencyLayer(1);
  }
  ctx.restoreState();
}
