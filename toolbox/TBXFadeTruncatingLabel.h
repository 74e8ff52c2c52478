#pragma once

#include <optional>

#include "platform/graphics/Bitmap.h"
#include "platform/ui/Label.h"

// A label that fades out text too long for it instead of cutting it with an ellipsis: the last
// (tail), first (head) or both ends of the text fade to nothing over
// min(2 x height, floor(width / 4)) points.
class TBXFadeTruncatingLabel : public platform::ui::Label {
 public:
  // Bits of the truncate mode.
  static constexpr int kFadeTail = 1;
  static constexpr int kFadeHead = 2;

  TBXFadeTruncatingLabel();
  explicit TBXFadeTruncatingLabel(const platform::ui::Rect& frame);

  // For labels whose builder sets them up after making them.
  void awakeFromNib() { setup(); }
  int truncateMode() const { return truncateMode_; }
  void setTruncateMode(int mode) { truncateMode_ = mode, setNeedsDisplay(); }
  // The text drawn once more under itself in this colour, moved by the offset.
  std::optional<platform::ui::Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<platform::ui::Color> color) { shadowColor_ = color; }
  platform::ui::Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(platform::ui::Size offset) { shadowOffset_ = offset; }

  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;
  // The mask for a rectangle: white keeps, black hides, the fades at the chosen ends.
  static platform::graphics::Bitmap getLinearGradient(const platform::ui::Rect& rect, bool fadeHead,
                                                      bool fadeTail);

 private:
  void setup();

  int truncateMode_ = kFadeTail;
  std::optional<platform::ui::Color> shadowColor_;
  platform::ui::Size shadowOffset_{0, -1};
};
