/*
 * Draws a switch of fixed size and flips it when a touch ends inside; of the frame given, only the
 * origin counts.
 */
#include "platform/ui/Switch.h"

#include <algorithm>

namespace platform::ui {

Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, Size{51, 31})) { setOpaque(false); }

void Switch::trackingEnded(Point, bool inside) {
  if (!inside) return;
  // Flipped before the event goes out, so its targets read the new state.
  on_ = !on_;
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventValueChanged);
}

void Switch::drawRect(graphics::Context& ctx, const Rect&) {
  Rect b = bounds();
  ctx.setFillColor(on_ ? onTint_.value_or(Color::rgba(0.3, 0.85, 0.39, 1)) : Color::withWhite(0.9));
  ctx.fillPath(graphics::Path::roundedRect(b, b.height() / 2));
  double d = b.height() - 4;
  // At 51 by 31 the thumb is 27 wide and starts at x 2 when off, 22 when on.
  Rect thumb(on_ ? b.maxX() - 2 - d : b.minX() + 2, b.minY() + 2, d, d);
  ctx.setFillColor(thumbTint_.value_or(Color::whiteColor()));
  ctx.fillPath(graphics::Path::ellipse(thumb));
}

}  // namespace platform::ui
