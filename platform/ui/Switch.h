#pragma once

#include "platform/ui/Control.h"

namespace platform::ui {

// An on/off control (51 x 31 points). A tap toggles it and sends ValueChanged; setOn in code
// sends nothing.
class Switch : public Control {
 public:
  Switch() : Switch(Rect()) {}
  explicit Switch(const Rect& frame);

  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false) { on_ = on, setNeedsDisplay(); }
  std::optional<Color> onTintColor() const { return onTint_; }
  void setOnTintColor(std::optional<Color> c) { onTint_ = c; }
  std::optional<Color> thumbTintColor() const { return thumbTint_; }
  void setThumbTintColor(std::optional<Color> c) { thumbTint_ = c; }

  // A switch keeps its own size; only the origin of a new frame counts.
  void setFrame(const Rect& frame) override { Control::setFrame(Rect(frame.origin, Size{51, 31})); }
  Size sizeThatFits(Size) const override { return {51, 31}; }
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 protected:
  void trackingEnded(Point p, bool inside) override;

 private:
  bool on_ = false;
  std::optional<Color> onTint_;
  std::optional<Color> thumbTint_;
};

}  // namespace platform::ui
