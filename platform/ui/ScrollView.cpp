/*
 * Scrolls by moving the bounds origin: dragging, animation and zooming all reach it through
 * applyOffset, which tells the delegate and then the subclass hook. Pan events and drag() share
 * one begin, update, end sequence, whose release picks a resting target and hands it to
 * startMotion. That timer loop serves both deceleration and animated scrolling, and motion_ holds
 * it so that a new drag or offset can stop it first.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"

namespace platform::ui {

namespace {
constexpr double kFrameInterval = 1.0 / 60;
constexpr double kAnimatedScrollDuration = 0.3;
}  // namespace

ScrollView::ScrollView() : ScrollView(Rect()) {}

ScrollView::ScrollView(const Rect& frame)
    : View(frame),
      pan_(std::make_shared<PanGestureRecognizer>()),
      pinch_(std::make_shared<PinchGestureRecognizer>()) {
  setClipsToBounds(true);
  addGestureRecognizer(pan_);
  addGestureRecognizer(pinch_);
  pan_->addTarget(
      [this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
  pinch_->addTarget(
      [this](GestureRecognizer& g) { handlePinch(static_cast<PinchGestureRecognizer&>(g)); });
}

ScrollView::~ScrollView() {
  // Otherwise the repeating timer would stay scheduled until its next tick found the view gone.
  if (motion_) motion_->invalidate();
}

void ScrollView::setContentSize(Size size) {
  contentSize_ = size;
  setNeedsLayout();
}

void ScrollView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
  Size b = bounds().size;
  Point min = minimumContentOffset();
  // Content smaller than the view gives a maximum equal to the minimum, never below it, which
  // std::clamp needs in clamp().
  return {std::max(min.x, contentSize_.width + contentInset_.right - b.width),
          std::max(min.y, contentSize_.height + contentInset_.bottom - b.height)};
}

Point ScrollView::clamp(Point p) const {
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::canScrollHorizontally() const {
  // With alwaysBounce set, an axis whose range is empty can still be dragged, and rubberBand then
  // pulls against its single resting offset.
  return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::canScrollVertically() const {
  return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

void ScrollView::applyOffset(Point offset) {
  Rect b = bounds();
  // An unchanged offset sends no callbacks, as when a drag pushes on against an edge with bouncing
  // off.
  if (b.origin == offset) return;
  setBounds(Rect(offset, b.size));
  setNeedsLayout();
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
  contentOffsetDidChange();
}

void ScrollView::setContentOffset(Point offset, bool animated) {
  // A timer left running would overwrite the new offset on its next tick.
  stopScrolling();
  if (!animated) return applyOffset(offset);
  startMotion(offset, kAnimatedScrollDuration, false);
}

void ScrollView::stopScrolling() {
  if (motion_) motion_->invalidate();
  motion_.reset();
  decelerating_ = false;
  animatingScroll_ = false;
}

void ScrollView::startMotion(Point target, double duration, bool deceleration) {
  Point from = contentOffset();
  double start = Clock::current()->uptime();
  double rate = decelerationRate_;
  decelerating_ = deceleration;
  animatingScroll_ = !deceleration;
  // The weak reference keeps the timer from prolonging the view's life. It also means the view
  // must be owned by a shared_ptr: otherwise the first tick finds nothing to lock and ends the
  // motion.
  std::weak_ptr<View> weak = weak_from_this();
  motion_ = RunLoop::main().scheduleTimer(
      kFrameInterval, true,
      [weak, from, target, start, duration, deceleration, rate](Timer& timer) {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self) return timer.invalidate();
        // Progress comes from elapsed time, not from a count of ticks, so a late tick still lands
        // where the curve says.
        double t = Clock::current()->uptime() - start;
        double progress;
        if (deceleration) {
          // At a rate of 0.998, 100 ms gives 1 - 0.998^100, about 0.18 of the way. The duration is
          // not used in this branch.
          progress = 1 - std::pow(rate, t * 1000);  // speed falls by `rate` each millisecond
          double remaining = (1 - progress) * std::hypot(target.x - from.x, target.y - from.y);
          // The curve approaches the target without reaching it, so the last half point is jumped.
          // For 500 points at 0.998 that happens after about 3.5 seconds.
          if (remaining < 0.5) progress = 1;
        } else {
          progress = duration > 0 ? ViewAnimator::ease(0, t / duration) : 1;
          if (t >= duration) progress = 1;
        }
        self->applyOffset(
            {from.x + (target.x - from.x) * progress, from.y + (target.y - from.y) * progress});
        if (progress < 1) return;
        timer.invalidate();
        self->motion_.reset();
        // Remembered because the flags are cleared before the delegate is told; the callback then
        // sees a view at rest and may start another motion.
        bool wasDecelerating = self->decelerating_;
        self->decelerating_ = self->animatingScroll_ = false;
        if (auto d = self->delegate()) {
          if (wasDecelerating) {
            d->scrollViewDidEndDecelerating(*self);
          } else {
            d->scrollViewDidEndScrollingAnimation(*self);
          }
        }
      });
}

Point ScrollView::rubberBand(Point p) const {
  // Beyond the edges the content follows the finger at a third of its speed (or not at all).
  Point c = clamp(p);
  if (!bounces_) return c;
  // With a maximum of 900, a raw offset of 930 shows as 910.
  return {c.x + (p.x - c.x) / 3, c.y + (p.y - c.y) / 3};
}

void ScrollView::beginDragging() {
  stopScrolling();
  dragging_ = true;
  // Each update subtracts the whole translation since the drag began from this point, so updates
  // do not accumulate.
  dragStart_ = contentOffset();
  if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
}

void ScrollView::updateDragging(Point translation) {
  Point p{canScrollHorizontally() ? dragStart_.x - translation.x : dragStart_.x,
          canScrollVertically() ? dragStart_.y - translation.y : dragStart_.y};
  applyOffset(rubberBand(p));
}

void ScrollView::endDragging(Point velocity) {
  dragging_ = false;
  // The content moves against the finger.
  Point v{canScrollHorizontally() ? -velocity.x : 0, canScrollVertically() ? -velocity.y : 0};
  // Integrating the decaying speed gives a coasting distance of -v / k. At 0.998 k is about
  // -2.002, so 200 points per second coasts about 100 points. The rate must lie strictly between 0
  // and 1 for k to be finite and negative.
  double k = 1000 * std::log(decelerationRate_);  // per second, negative
  Point now = contentOffset();
  Point target{now.x - v.x / k, now.y - v.y / k};
  if (pagingEnabled_) {
    Size page = bounds().size;
    // A flick turns one page in its direction; a slow release settles on the nearest page.
    auto snap = [](double now, double size, double speed) {
      if (size <= 0) return now;
      // From offset 130 with pages of 100, a forward flick goes to 200 and a backward one to 100;
      // a slow release also settles on 100.
      if (speed > 50) return (std::floor(now / size) + 1) * size;
      if (speed < -50) return (std::ceil(now / size) - 1) * size;
      return std::floor(now / size + 0.5) * size;
    };
    // Replaces the coasting target and counts from the current offset, so a faster flick does not
    // skip pages.
    target = {snap(now.x, page.width, v.x), snap(now.y, page.height, v.y)};
  }
  // This also brings back content released beyond an edge: at 910 with a maximum of 900 the target
  // is 900, and the 10 points are covered as a deceleration.
  target = clamp(target);
  if (auto d = delegate()) d->scrollViewWillEndDragging(*this, velocity, target);
  // The delegate received the target by reference and may have moved it out of range.
  target = clamp(target);
  bool decelerate = std::hypot(target.x - now.x, target.y - now.y) >= 0.5;
  if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
  if (!decelerate) return;
  if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
  startMotion(target, 0, true);
}

void ScrollView::drag(Point translation, Point velocity) {
  if (!scrollEnabled_) return;
  beginDragging();
  updateDragging(translation);
  endDragging(velocity);
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
  switch (pan.state()) {
    case GestureState::Began:
      beginDragging();
      [[fallthrough]];
    case GestureState::Changed:
      updateDragging(pan.translationInView(this));
      break;
    case GestureState::Ended:
      endDragging(pan.velocityInView(this));
      break;
    case GestureState::Cancelled:
      // Zero velocity still settles the content on a page or back inside its edges, with the usual
      // end callbacks.
      endDragging({});
      break;
    default:
      break;
  }
}

void ScrollView::setZoomScale(double scale, bool animated) {
  auto d = delegate();
  ViewPtr target = d ? d->viewForZoomingInScrollView(*this) : nullptr;
  // If the maximum is set below the minimum, the minimum wins and the range stays valid for
  // std::clamp.
  scale = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_));
  if (!target) return;
  zoom_ = scale;
  Rect b = target->bounds();
  target->setTransform(AffineTransform::scale(scale, scale));
  // Half the scaled size as centre keeps the top left corner at the origin: a 200 x 100 view at
  // scale 2 is centred on (200, 100).
  target->setCenter({b.width() * scale / 2, b.height() * scale / 2});
  contentSize_ = {b.width() * scale, b.height() * scale};
  // Zooming out shrinks the range, so the old offset may now lie past its end.
  applyOffset(clamp(contentOffset()));
  d->scrollViewDidZoom(*this);
}

void ScrollView::handlePinch(PinchGestureRecognizer& pinch) {
  auto d = delegate();
  ViewPtr target = d ? d->viewForZoomingInScrollView(*this) : nullptr;
  if (!target) return;
  switch (pinch.state()) {
    case GestureState::Began:
      zooming_ = true;
      pinchStartZoom_ = zoom_;
      d->scrollViewWillBeginZooming(*this, target.get());
      [[fallthrough]];
    case GestureState::Changed:
      // Multiplies the zoom at the start of the pinch, since the gesture's scale is relative to
      // that moment; using the current zoom would compound it on every change.
      setZoomScale(pinchStartZoom_ * pinch.scale());
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
      zooming_ = false;
      d->scrollViewDidEndZooming(*this, target.get(), zoom_);
      break;
    default:
      break;
  }
}

}  // namespace platform::ui
