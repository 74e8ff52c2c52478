/*
 * Draws twelve fading spokes and turns them with a repeating timer on the main run loop. The
 * timer's existence is the animating state: starting creates it, stopping drops it, and each tick
 * advances the step that drawing uses to rotate the spokes.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>
#include <numbers>

#include "platform/dispatch/RunLoop.h"

namespace platform::ui {

ActivityIndicatorView::ActivityIndicatorView(Style style) : style_(style) {
  setStyle(style);
  setHidden(true);
  setOpaque(false);
}

ActivityIndicatorView::~ActivityIndicatorView() {
  if (timer_) timer_->invalidate();
}

void ActivityIndicatorView::setStyle(Style s) {
  style_ = s;
  double side = s == Style::WhiteLarge ? 37 : 20;
  // The centre is saved and put back so that a change of size leaves the spinner where it was.
  Point c = center();
  setBounds(Rect(0, 0, side, side));
  setCenter(c);
  setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  if (!isAnimating()) setHidden(h);
}

void ActivityIndicatorView::startAnimating() {
  setHidden(false);
  // A second start keeps the running timer, so the spinner does not speed up.
  if (timer_) return;
  // A weak reference keeps the timer from holding the view alive; a tick that finds the view gone
  // cancels the timer.
  std::weak_ptr<View> weak = weak_from_this();
  timer_ = RunLoop::main().scheduleTimer(1.0 / 12, true, [weak](Timer& t) {
    auto self = std::static_pointer_cast<ActivityIndicatorView>(weak.lock());
    if (!self) return t.invalidate();
    self->step_ = (self->step_ + 1) % 12;
    self->setNeedsDisplay();
  });
}

void ActivityIndicatorView::stopAnimating() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::drawRect(graphics::Context& ctx, const Rect&) {
  Rect b = bounds();
  Color base = color_.value_or(style_ == Style::Gray ? Color::grayColor() : Color::whiteColor());
  double r = b.width() / 2;
  ctx.setLineCap(graphics::LineCap::Round);
  ctx.setLineWidth(std::max(1.5, r / 5));
  for (int i = 0; i < 12; ++i) {
    // Spokes are 30 degrees apart, and each step shifts them all by one position.
    double angle = (i - step_) * std::numbers::pi / 6;
    // Opacity falls from 1 at spoke 0 to about 0.27 at spoke 11, since 1 - 11/12 * 0.8 is 0.267.
    double fade = 1 - ((i + 12) % 12) / 12.0 * 0.8;
    ctx.setStrokeColor(base.withAlpha(base.alpha * fade));
    Point c = b.center();
    ctx.strokeLine({c.x + std::cos(angle) * r * 0.45, c.y + std::sin(angle) * r * 0.45},
                   {c.x + std::cos(angle) * r * 0.9, c.y + std::sin(angle) * r * 0.9});
  }
}

}  // namespace platform::ui
