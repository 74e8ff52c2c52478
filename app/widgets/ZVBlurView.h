#pragma once

#include <memory>
#include <optional>

#include "platform/ui/View.h"

// Shows a blurred copy of what lies beneath it in its underlying view (by default its superview):
// that view's background and own drawing and the subviews below the one that holds this view,
// made afresh each time it draws. An optional tint is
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
  // An ancestor whose content to blur; none: the superview.
  void setUnderlyingView(std::weak_ptr<platform::ui::View> view) { underlying_ = std::move(view); }

  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;

 private:
  double blurRadius_ = 40;
  bool blurEnabled_ = true;
  std::optional<platform::ui::Color> tint_;
  std::weak_ptr<platform::ui::View> underlying_;
};
