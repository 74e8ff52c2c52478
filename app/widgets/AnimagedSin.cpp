/*
 * Moves an image strip to the right on each tick and wraps it around.
 */
#include "app/widgets/AnimagedSin.h"

AnimagedSin::AnimagedSin(platform::ui::ImagePtr image) : ImageView(std::move(image)) {}

void AnimagedSin::animationTick() {
  platform::ui::Rect f = frame();
  double width = f.width();
  f.origin.x += velocity_;
  // With width 320 and velocity 1, x = 640 exceeds 639 and becomes -320, a cycle of 960 points or
  // three strip widths.
  if (f.origin.x > width + 320 - velocity_) f.origin.x = -width;
  setFrame(f);
}
