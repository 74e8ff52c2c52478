/*
 * Draws a progress ring with three stacked shape layers that share one line width. Setters store
 * state or restyle the layers, and drawRect then sizes the layers to the bounds and rebuilds their
 * paths from that state. Spinning is a separate animation on the background layer, with
 * isSpinning_ telling drawRect to keep the gap in the circle.
 */
#include "app/widgets/ZVCircularProgressView.h"

#include <algorithm>
#include <limits>
#include <numbers>

#include "platform/ui/Screen.h"

using platform::graphics::LineCap;
using platform::graphics::Path;
using platform::ui::Color;
using platform::ui::Rect;

namespace {
using std::numbers::pi;
constexpr const char* kRotationAnimationKey = "rotationAnimation";
}  // namespace

ZVCircularProgressView::ZVCircularProgressView(const Rect& frame) : View(frame) { setup(); }

void ZVCircularProgressView::setup() {
  setBackgroundColor(Color::clearColor());
  // A view 100 wide gets a 2.5 line; at 40 wide or less the line stays at 1.
  lineWidth_ = static_cast<float>(std::max(frame().width() * 0.025, 1.0));
  Color tint = ios7Gray();

  backgroundLayer_ = std::make_shared<platform::ui::ShapeLayer>();
  backgroundLayer_->setStrokeColor(tint);
  backgroundLayer_->setFillColor(backgroundColor());
  backgroundLayer_->setLineCap(LineCap::Round);
  backgroundLayer_->setLineWidth(lineWidth_);
  // The order of the addSublayer calls is the stacking order: background circle, progress arc,
  // icon on top.
  layer().addSublayer(backgroundLayer_);

  progressLayer_ = std::make_shared<platform::ui::ShapeLayer>();
  progressLayer_->setStrokeColor(tint);
  progressLayer_->setFillColor(std::nullopt);
  progressLayer_->setLineCap(LineCap::Square);
  progressLayer_->setLineWidth(lineWidth_ * 2);
  progressLayer_->setShouldRasterize(true);
  progressLayer_->setRasterizationScale(2 * platform::ui::Screen::main().scale());
  layer().addSublayer(progressLayer_);

  iconLayer_ = std::make_shared<platform::ui::ShapeLayer>();
  iconLayer_->setStrokeColor(tint);
  iconLayer_->setFillColor(std::nullopt);
  iconLayer_->setLineCap(LineCap::Butt);
  iconLayer_->setLineWidth(lineWidth_);
  iconLayer_->setEvenOddFill(false);
  layer().addSublayer(iconLayer_);
  setTintColor(tint);
}

void ZVCircularProgressView::tintColorDidChange() {
  // setup calls setTintColor only after the three layers exist; a tint change before that has
  // nothing to colour.
  if (!backgroundLayer_) return;  // during set-up
  // This also puts the tint on the icon's outline; drawStop sets pauseColor_ again the next time
  // it runs.
  for (auto* l : {backgroundLayer_.get(), progressLayer_.get(), iconLayer_.get()})
    l->setStrokeColor(tintColor());
}

void ZVCircularProgressView::setLineWidth(float width) {
  // The arc radii depend on lineWidth_ too, and they follow when the paths are next rebuilt.
  lineWidth_ = std::max(width, 1.0f);
  backgroundLayer_->setLineWidth(lineWidth_);
  iconLayer_->setLineWidth(lineWidth_);
  progressLayer_->setLineWidth(lineWidth_ * 2);
}

void ZVCircularProgressView::setProgress(float progress) {
  float value = std::min(progress, 1.0f);
  // Skips the redraw when repeated reports carry the same value, including those above 1, which
  // have all become 1.
  if (value == progress_) return;
  progress_ = value;
  if (value == 0) backgroundLayer_->setFillColor(backgroundColor());
  setNeedsDisplay();
}

void ZVCircularProgressView::startSpinProgressBackgroundLayer() {
  // Set so that a drawRect during the spin rebuilds the circle with its gap instead of closing it.
  isSpinning_ = true;
  drawBackgroundCircle(true);
  auto spin = std::make_shared<platform::ui::BasicAnimation>();
  spin->keyPath = "transform.rotation.z";
  spin->toValue = 2 * pi;
  spin->duration = 1.0;
  // Each one-second turn adds to the one before, and the endless repeat keeps it going until
  // stopSpinProgressBackgroundLayer removes it.
  spin->cumulative = true;
  spin->repeatCount = std::numeric_limits<double>::infinity();
  backgroundLayer_->addAnimation(spin, kRotationAnimationKey);
}

void ZVCircularProgressView::stopSpinProgressBackgroundLayer() {
  drawBackgroundCircle(false);
  backgroundLayer_->removeAllAnimations();
  isSpinning_ = false;
}

// Starting at the top (-pi/2), the full circle ends at 1.5 pi. The partial one ends at 1.3 pi,
// which leaves a gap of 0.2 pi, or 36 degrees. Taking the line width off the diameter keeps the
// whole stroke inside the bounds.
void ZVCircularProgressView::drawBackgroundCircle(bool partial) {
  Rect b = bounds();
  Path circle;
  circle.addArc({b.width() / 2, b.height() / 2}, (b.width() - lineWidth_) / 2, -pi / 2,
                partial ? 1.3 * pi : 1.5 * pi, true);
  backgroundLayer_->setPath(circle);
}

void ZVCircularProgressView::drawStop() {
  double w = bounds().width();
  // For a width of 100 the icon is 30 square, with bars at 0 to 9 and 22.5 to 30. The shift of 35
  // centres it, as 35 + 30 + 35 = 100; the height is taken to equal the width.
  double s = 0.3 * w;
  Path pause;
  pause.moveTo({0, 0});
  pause.lineTo({0.3 * s, 0});
  pause.lineTo({0.3 * s, s});
  pause.lineTo({0, s});
  pause.moveTo({0.75 * s, 0});
  pause.lineTo({0.75 * s, s});
  pause.lineTo({s, s});
  pause.lineTo({s, 0});
  pause.close();
  pause.apply(platform::ui::AffineTransform::translation(0.35 * w, 0.35 * w));
  iconLayer_->setPath(pause);
  iconLayer_->setStrokeColor(pauseColor_);
  iconLayer_->setFillColor(pauseColor_);
}

void ZVCircularProgressView::drawRect(platform::graphics::Context&, const Rect&) {
  Rect b = bounds();
  for (auto* l : {backgroundLayer_.get(), progressLayer_.get(), iconLayer_.get()}) l->setFrame(b);
  drawBackgroundCircle(isSpinning_);
  Path arc;
  arc.addArc({b.width() / 2, b.height() / 2}, (b.width() - 3 * lineWidth_) / 2, -pi / 2,
             -pi / 2 + 2 * pi * progress_, true);
  progressLayer_->setPath(arc);
  if (shouldDrawPause_) drawStop();
}
