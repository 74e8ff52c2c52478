#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

// A thin arc that turns while animating (its angle follows the clock, so it needs no timer),
// stroked in the view's tint; stopped, it hides when hidesWhenStopped. Main thread only.
class MaterialDesignSpinner : public View {
 public:
  using View::View;

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width) { lineWidth_ = width, setNeedsDisplay(); }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();

  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 private:
  double lineWidth_ = 1.5;
  bool hidesWhenStopped_ = false;
  bool animating_ = false;
};

}  // namespace platform::ui
