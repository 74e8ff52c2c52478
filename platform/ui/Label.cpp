/*
 * Holds one string and one text style, and turns them into a size, a rectangle and a draw call.
 * Measuring and drawing both go through effectiveStyle, which derives the colour and font size
 * from the label's state on each call, so the stored style is never altered by highlighting,
 * disabling or shrinking.
 */
#include "platform/ui/Label.h"

#include <algorithm>

namespace platform::ui {

Label::Label() : Label(Rect()) {}

Label::Label(const Rect& frame) : View(frame) {
  style_.font = Font::systemFont(17);
  style_.color = Color::blackColor();
  style_.alignment = TextAlignment::Natural;
  style_.lineBreakMode = LineBreakMode::TruncateTail;
  style_.numberOfLines = 1;
  setOpaque(false);
  setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  style_.font = std::move(font);
  setNeedsDisplay();
}

void Label::setTextColor(Color color) {
  style_.color = color;
  setNeedsDisplay();
}

graphics::TextStyle Label::effectiveStyle() const {
  graphics::TextStyle s = style_;
  if (highlighted_ && highlightedColor_) s.color = *highlightedColor_;
  // Applied after the highlight colour is chosen, so whichever colour won is halved: alpha 0.8
  // becomes 0.4.
  if (!enabled_) s.color = s.color.withAlpha(s.color.alpha * 0.5);
  if (adjustsFont_ && style_.numberOfLines == 1 && bounds().width() > 0) {
    // Shrinks the font until one line fits, down to the minimum scale.
    graphics::TextStyle plain = s;
    plain.lineBreakMode = LineBreakMode::Clip;
    double width = graphics::measureText(text_, plain).width;
    if (width > bounds().width()) {
      // Text 200 wide in bounds of 150 gives 0.75, so 17 points become 12.75. With a minimum scale
      // of 0.9 the factor stays 0.9 and the line still overflows.
      double factor = std::max(minimumScale_, bounds().width() / width);
      s.font.size = style_.font.size * factor;
    }
  }
  return s;
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  return graphics::measureText(text_, effectiveStyle(), style_.numberOfLines == 1 ? 0 : size.width);
}

Size Label::intrinsicContentSize() const { return sizeThatFits({0, 0}); }

Rect Label::textRect() const {
  Rect b = bounds();
  Size s = graphics::measureText(text_, effectiveStyle(), b.width(), b.height());
  s.height = std::min(s.height, b.height());
  return {b.x(), b.midY() - s.height / 2, b.width(), s.height};
}

void Label::drawRect(graphics::Context& ctx, const Rect&) {
  if (text_.empty()) return;
  ctx.drawText(text_, textRect(), effectiveStyle());
}

}  // namespace platform::ui
