#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

namespace platform::ui {

// A value between a minimum and a maximum, set by dragging the thumb along the track. A
// continuous slider sends ValueChanged while tracking, otherwise once when the finger lifts.
class Slider : public Control {
 public:
  using Control::Control;

  double value() const { return value_; }
  // Clamped to the range.
  void setValue(double value, bool animated = false);
  double minimumValue() const { return min_; }
  void setMinimumValue(double v);
  double maximumValue() const { return max_; }
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool c) { continuous_ = c; }
  ImagePtr thumbImage() const { return thumb_; }
  void setThumbImage(ImagePtr image) { thumb_ = std::move(image), setNeedsDisplay(); }
  // Images drawn stretched along the track in place of the tints (an empty image hides it).
  ImagePtr minimumTrackImage() const { return minTrack_; }
  void setMinimumTrackImage(ImagePtr image) { minTrack_ = std::move(image), setNeedsDisplay(); }
  ImagePtr maximumTrackImage() const { return maxTrack_; }
  void setMaximumTrackImage(ImagePtr image) { maxTrack_ = std::move(image), setNeedsDisplay(); }
  std::optional<Color> minimumTrackTintColor() const { return minTint_; }
  void setMinimumTrackTintColor(std::optional<Color> c) { minTint_ = c; }
  std::optional<Color> maximumTrackTintColor() const { return maxTint_; }
  void setMaximumTrackTintColor(std::optional<Color> c) { maxTint_ = c; }

  // The value a touch at this x (in the slider's coordinates) means.
  double valueForX(double x) const;
  Rect thumbRect() const;
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 protected:
  void trackingBegan(Point p) override { track(p); }
  void trackingMoved(Point p) override { track(p); }
  void trackingEnded(Point p, bool inside) override;

 private:
  void track(Point p);
  double value_ = 0;
  double min_ = 0;
  double max_ = 1;
  bool continuous_ = true;
  bool changedWhileTracking_ = false;
  ImagePtr thumb_;
  ImagePtr minTrack_;
  ImagePtr maxTrack_;
  std::optional<Color> minTint_;
  std::optional<Color> maxTint_;
};

}  // namespace platform::ui
