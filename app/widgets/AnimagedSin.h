#pragma once

#include "platform/ui/ImageView.h"

// One strip of the sine-wave preloader: an image that moves right by `velocity` points per tick and
// jumps back to the left once it has passed the screen, so three strips scroll without a seam.
class AnimagedSin : public platform::ui::ImageView {
 public:
  explicit AnimagedSin(platform::ui::ImagePtr image);

  float velocity() const { return velocity_; }
  void setVelocity(float velocity) { velocity_ = velocity; }
  void animationTick();

 private:
  float velocity_ = 1.0f;
};
