/*
 * Maps between a value and a thumb position and draws the control from it. A touch goes through
 * track(), which turns its x into a value, stores it and either sends ValueChanged or leaves that
 * to the end of the touch. The thumb's centre stays half a thumb inside both ends, and touches and
 * drawing share that span.
 */
#include "platform/ui/Slider.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kThumb = 28;
}

void Slider::setValue(double value, bool) {
  value_ = std::clamp(value, min_, std::max(min_, max_));
  setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
  min_ = v;
  // The other bound gives way: a minimum of 5 on the range 0 to 1 makes it 5 to 5, and setValue
  // then moves the value to 5.
  if (max_ < min_) max_ = min_;
  setValue(value_);
}

void Slider::setMaximumValue(double v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  setValue(value_);
}

double Slider::valueForX(double x) const {
  // At width 128, x 0 and range 0 to 1, the centre travels 100 points: a touch at 64 gives (64 -
  // 14) / 100 = 0.5, and thumbRect() puts that thumb at 50 to 78, centred on 64 again. The floor
  // of 1 avoids dividing by zero.
  double track = std::max(1.0, bounds().width() - kThumb);
  double t = std::clamp((x - bounds().x() - kThumb / 2) / track, 0.0, 1.0);
  return min_ + (max_ - min_) * t;
}

Rect Slider::thumbRect() const {
  Rect b = bounds();
  double t = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  double x = b.x() + t * std::max(0.0, b.width() - kThumb);
  return {x, b.midY() - kThumb / 2, kThumb, kThumb};
}

void Slider::track(Point p) {
  double before = value_;
  setValue(valueForX(p.x));
  // Compared after clamping, so dragging on past an end sends nothing more.
  if (value_ == before) return;
  if (continuous_) {
    sendActionsForControlEvents(kControlEventValueChanged);
  } else {
    changedWhileTracking_ = true;
  }
}

void Slider::trackingEnded(Point p, bool) {
  track(p);
  // The flag is set only when not continuous; a continuous slider has already sent its event from
  // track().
  if (changedWhileTracking_) sendActionsForControlEvents(kControlEventValueChanged);
  changedWhileTracking_ = false;
}

void Slider::drawRect(graphics::Context& ctx, const Rect&) {
  Rect b = bounds();
  Rect thumb = thumbRect();
  auto track = [&](const ImagePtr& image, const Color& tint, const Rect& part) {
    if (!image) {
      ctx.setFillColor(tint);
      ctx.fillRect(part);
    } else if (!image->bitmap().empty()) {
      ctx.drawImage(image->bitmap(), part);
    }
  };
  track(minTrack_, minTint_.value_or(tintColor()),
        Rect(b.x() + kThumb / 2, b.midY() - 1, thumb.midX() - b.x() - kThumb / 2, 2));
  track(maxTrack_, maxTint_.value_or(Color::withWhite(0.72)),
        Rect(thumb.midX(), b.midY() - 1, b.maxX() - kThumb / 2 - thumb.midX(), 2));
  if (thumb_) {
    ctx.drawImage(thumb_->bitmap(), contentRect(ContentMode::Center, thumb_->size(), thumb));
  } else {
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath(graphics::Path::ellipse(thumb));
    ctx.setStrokeColor(Color::withWhite(0.8));
    ctx.strokePath(graphics::Path::ellipse(thumb.insetBy(0.5, 0.5)));
  }
}

}  // namespace platform::ui
