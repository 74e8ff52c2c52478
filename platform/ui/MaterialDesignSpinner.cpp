/*
 * Keeps only a flag for the animation and works the arc's angle out from the clock's uptime at
 * every draw. Starting and stopping flip the flag, settle whether the view is hidden and ask for a
 * redraw.
 */
#include "platform/ui/MaterialDesignSpinner.h"

#include <cmath>
#include <numbers>

#include "platform/foundation/Clock.h"
#include "platform/graphics/Path.h"

namespace platform::ui {

void MaterialDesignSpinner::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  setHidden(hides && !animating_);
}

void MaterialDesignSpinner::startAnimating() {
  animating_ = true;
  setHidden(false);
  setNeedsDisplay();
}

void MaterialDesignSpinner::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
}

void MaterialDesignSpinner::drawRect(graphics::Context& ctx, const Rect& rect) {
  const Rect b = bounds();
  // Half the line width comes off so that the stroke's outer edge stays inside: a 20 by 20 view
  // with a 1.5 line gets 10 - 0.75 = 9.25.
  const double radius = std::min(b.size.width, b.size.height) / 2 - lineWidth_ / 2;
  if (radius <= 0) return;
  // One turn a second while animating; three quarters of the circle drawn.
  const double turn = animating_ ? std::fmod(Clock::current()->uptime(), 1.0) : 0;
  // No turn starts the arc at twelve o'clock; an uptime of 7.25 leaves 0.25, a quarter turn
  // further.
  const double start = -std::numbers::pi / 2 + turn * 2 * std::numbers::pi;
  graphics::Path arc;
  arc.addArc({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, radius, start,
             start + 1.5 * std::numbers::pi, true);
  ctx.setStrokeColor(tintColor());
  ctx.setLineWidth(lineWidth_);
  ctx.setLineCap(graphics::LineCap::Round);
  ctx.strokePath(arc);
}

}  // namespace platform::ui
