#pragma once

#include <optional>

#include "platform/ui/View.h"

// Shows a blurred copy of what lies beneath it in its superview (the superview's background and
// own drawing and the subviews below this one), made afresh each time it draws. An optional tint is
// laid over the blur. Main thread only.
class ZVBlurView : public platform::ui::View {
 public:
  explicit ZVBlurView(const platform::ui::Rect& frame = {});

  double blurRadius() const { return blurRadius_; }
  void setBlurRadius(double radius) { blurRadius_ = radius, setNeedsDisplay(); }
  bool isBlurEnabled() const { return blurEnabled_; }
  void setBlurEnabled(bool enabled) { blurEnabled_ = enabled, setNeedsDisplay(); }
  std::optional<platform::ui::Color> blurTintColor() const { return tint_; }
  void setBlurTintColor(std::optional<platform::ui::Color> tint) { tint_ = tint; }

  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;

 private:
  double blurRadius_ = 40;
  bool blurEnabled_ = true;
  std::optional<platform::ui::Color> tint_;
};
