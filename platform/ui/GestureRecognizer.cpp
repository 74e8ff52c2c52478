/*
 * Turns streams of touches into tap, long-press, pan and pinch gestures. handleTouches filters and
 * stores the touches, then calls the subclass's hook for the phase, which reads the stored set and
 * reports progress through setState. setState consults the delegate and a recognizer that must
 * fail first, then runs the actions and tells the dependents. Tap and long press also use main run
 * loop timers, for decisions that no touch event would trigger. Hooks for lifted touches run
 * before those touches are removed, and the subclasses' counting relies on that.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {
constexpr double kTapSlop = 10;
constexpr double kTapInterval = 0.35;
constexpr double kPanThreshold = 10;
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    // Cancelling comes first so that actions can still read the touches; then the set is emptied
    // and the recognizer returns to Possible.
    if (isActive()) setState(GestureState::Cancelled);
    touches_.clear();
    reset();
  }
}

void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
  // One requirement is held at a time, so a later call replaces it and null removes it. Both links
  // are weak, so neither recognizer keeps the other alive.
  mustFail_ = other;
  if (other) other->dependents_.push_back(weak_from_this());
}

Point GestureRecognizer::centroid(const std::vector<Point>& points) {
  Point c;
  for (auto& p : points) c.x += p.x, c.y += p.y;
  if (!points.empty()) c.x /= points.size(), c.y /= points.size();
  return c;
}

std::vector<Point> GestureRecognizer::touchPoints() const {
  std::vector<Point> points;
  for (auto& t : touches_) points.push_back(t.location);
  return points;
}

Point GestureRecognizer::locationInView(const View* view) const {
  Point p = touches_.empty() ? lastLocation_ : centroid(touchPoints());
  return view ? view->convertPointFrom(p, nullptr) : p;
}

void GestureRecognizer::handleTouches(TouchPhase phase, const std::vector<Touch>& touches) {
  if (!enabled_) return;
  std::vector<Touch> accepted;
  for (auto& t : touches) {
    auto d = delegate_.lock();
    if (phase == TouchPhase::Began && d && !d->shouldReceiveTouch(*this, t)) continue;
    accepted.push_back(t);
  }
  if (accepted.empty()) return;
  // A finished gesture starts over just when the first new finger lands; a finger added while
  // others are still down leaves the final state in place.
  if (phase == TouchPhase::Began && touches_.empty() &&
      (state_ == GestureState::Ended || state_ == GestureState::Cancelled ||
       state_ == GestureState::Failed)) {
    reset();
  }
  for (auto& t : accepted) {
    auto it = std::find_if(touches_.begin(), touches_.end(),
                           [&](const Touch& x) { return x.identifier == t.identifier; });
    if (phase == TouchPhase::Began) {
      if (it == touches_.end()) touches_.push_back(t);
    } else if (it != touches_.end()) {
      *it = t;
    }
  }
  // Taken while lifted touches are still in the set, so the final position survives their removal
  // below.
  lastLocation_ = centroid(touchPoints());
  switch (phase) {
    case TouchPhase::Began:
      touchesBegan(accepted);
      break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary:
      touchesMoved(accepted);
      break;
    case TouchPhase::Ended:
      touchesEnded(accepted);
      break;
    case TouchPhase::Cancelled:
      touchesCancelled(accepted);
      break;
  }
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    // Removed only now, so touchesEnded can compare numberOfTouches() with its argument: with two
    // fingers down and one lifting, 2 > 1 means one remains.
    for (auto& t : accepted) {
      touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                    [&](const Touch& x) { return x.identifier == t.identifier; }),
                     touches_.end());
    }
  }
}

void GestureRecognizer::touchesCancelled(const std::vector<Touch>&) {
  if (isActive()) {
    setState(GestureState::Cancelled);
  } else if (state_ == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

bool GestureRecognizer::recognizesSimultaneouslyWith(GestureRecognizer& other) {
  auto d = delegate_.lock();
  return d && d->shouldRecognizeSimultaneously(*this, other);
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  waitingForFailure_ = false;
}

void GestureRecognizer::setState(GestureState state) {
  auto keep = weak_from_this().lock();  // an action may drop the last owner
  // The delegate can veto a start, that is Began or a jump from Possible straight to Ended; the
  // veto turns it into Failed, for which no action runs.
  if (state == GestureState::Began ||
      (state == GestureState::Ended && state_ == GestureState::Possible)) {
    auto d = delegate_.lock();
    if (d && !d->gestureRecognizerShouldBegin(*this)) state = GestureState::Failed;
  }
  if (state == GestureState::Ended && state_ == GestureState::Possible) {
    // A single tap that requires a double tap to fail stays Possible here. When the double tap's
    // timer fails it, dependencyChanged calls setState(Ended) again and the delegate is asked once
    // more.
    if (auto other = mustFail_.lock(); other && other->state_ != GestureState::Failed) {
      if (other->state_ == GestureState::Possible) {
        waitingForFailure_ = true;  // decided when the other one fails or recognizes
        return;
      }
      state = GestureState::Failed;
    }
  }
  state_ = state;
  if (state == GestureState::Began || state == GestureState::Changed ||
      state == GestureState::Ended || state == GestureState::Cancelled) {
    // A copy is iterated, since an action may call addTarget and reallocate the vector.
    auto actions = actions_;
    for (auto& a : actions) a(*this);
  }
  for (auto& weak : dependents_) {
    if (auto d = weak.lock()) d->dependencyChanged();
  }
}

void GestureRecognizer::dependencyChanged() {
  if (!waitingForFailure_) return;
  auto other = mustFail_.lock();
  if (!other || other->state_ == GestureState::Failed) {
    waitingForFailure_ = false;
    setState(GestureState::Ended);
  } else if (other->state_ != GestureState::Possible) {
    waitingForFailure_ = false;
    // The other recognizer won, so this one fails without running its actions.
    state_ = GestureState::Failed;
  }
}

// ---- Tap ----

void TapGestureRecognizer::reset() {
  GestureRecognizer::reset();
  taps_ = 0;
  maxTouches_ = 0;
  lastEnd_ = -1;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void TapGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
  if (state() != GestureState::Possible) return;
  double t = touches.front().timestamp;
  // With a tap ended at 1.00 s, a touch at 1.30 continues the sequence and one at 1.40 fails it.
  // The timestamps decide even if the timer has not run yet.
  if (taps_ > 0 && lastEnd_ >= 0 && t - lastEnd_ > kTapInterval) {
    setState(GestureState::Failed);
    return;
  }
  if (timer_) timer_->invalidate();
  if (numberOfTouches() == static_cast<int>(touches.size())) start_ = centroid(touchPoints());
  maxTouches_ = std::max(maxTouches_, numberOfTouches());
}

void TapGestureRecognizer::touchesMoved(const std::vector<Touch>&) {
  if (state() == GestureState::Possible && distance(centroid(touchPoints()), start_) > kTapSlop) {
    setState(GestureState::Failed);
  }
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
  if (state() != GestureState::Possible) return;
  if (numberOfTouches() > static_cast<int>(touches.size())) return;  // fingers still down
  // maxTouches_ holds the peak for this tap, so two fingers lifted one after the other still count
  // as 2 when the last one goes.
  if (maxTouches_ != touchesRequired_) {
    setState(GestureState::Failed);
    return;
  }
  maxTouches_ = 0;
  ++taps_;
  lastEnd_ = touches.front().timestamp;
  if (taps_ >= tapsRequired_) {
    setState(GestureState::Ended);
    return;
  }
  // Waiting for the next tap: give up when it does not come in time.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // The weak pointer keeps the timer from extending the recognizer's life, and the state check
  // ignores a sequence already decided.
  timer_ = RunLoop::main().scheduleTimer(kTapInterval, false, [weak](Timer&) {
    auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
    if (self && self->state() == GestureState::Possible && self->taps_ > 0) {
      self->setState(GestureState::Failed);
    }
  });
}

// ---- Long press ----

void LongPressGestureRecognizer::reset() {
  GestureRecognizer::reset();
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void LongPressGestureRecognizer::touchesBegan(const std::vector<Touch>&) {
  // An existing timer means the press is already being timed, so a second finger neither restarts
  // it nor moves the origin.
  if (state() != GestureState::Possible || timer_) return;
  start_ = centroid(touchPoints());
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = RunLoop::main().scheduleTimer(minimumDuration_, false, [weak](Timer&) {
    auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
    if (self && self->state() == GestureState::Possible && self->numberOfTouches() > 0) {
      self->setState(GestureState::Began);
    }
  });
}

void LongPressGestureRecognizer::touchesMoved(const std::vector<Touch>&) {
  if (isActive()) {
    setState(GestureState::Changed);
  } else if (state() == GestureState::Possible &&
             distance(centroid(touchPoints()), start_) > allowableMovement_) {
    if (timer_) timer_->invalidate();
    setState(GestureState::Failed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
  if (numberOfTouches() > static_cast<int>(touches.size())) return;
  if (timer_) timer_->invalidate();
  if (isActive()) {
    setState(GestureState::Ended);
  } else if (state() == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

// ---- Pan ----

void PanGestureRecognizer::reset() {
  GestureRecognizer::reset();
  velocity_ = {};
}

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
  if (isActive()) return;
  // A finger added before the pan starts moves the origin, so the centroid's jump does not count
  // as dragging.
  start_ = current_ = previous_ = centroid(touchPoints());
  currentTime_ = previousTime_ = touches.front().timestamp;
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
  if (state() != GestureState::Possible && !isActive()) return;
  previous_ = current_;
  previousTime_ = currentTime_;
  current_ = centroid(touchPoints());
  currentTime_ = touches.front().timestamp;
  double dt = currentTime_ - previousTime_;
  // From (0,0) to (12,0) in 0.5 s gives 24 points per second, and 12 points pass the threshold, so
  // the pan begins. Equal timestamps keep the previous velocity and avoid dividing by zero.
  if (dt > 0) velocity_ = {(current_.x - previous_.x) / dt, (current_.y - previous_.y) / dt};
  int n = numberOfTouches();
  if (isActive()) {
    setState(GestureState::Changed);
  } else if (n >= minTouches_ && n <= maxTouches_ && distance(current_, start_) >= kPanThreshold) {
    setState(GestureState::Began);
  }
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
  if (numberOfTouches() > static_cast<int>(touches.size())) return;
  if (isActive()) {
    setState(GestureState::Ended);
  } else if (state() == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

Point PanGestureRecognizer::vectorInView(Point v, const View* view) const {
  if (!view) return v;
  // Converting both ends and subtracting cancels the view's offset: with a view merely shifted by
  // (100,50), (30,10) maps to (-70,-40) and zero to (-100,-50), which leaves (30,10).
  Point a = view->convertPointFrom({0, 0}, nullptr), b = view->convertPointFrom(v, nullptr);
  return {b.x - a.x, b.y - a.y};
}

Point PanGestureRecognizer::translationInView(const View* view) const {
  return vectorInView({current_.x - start_.x, current_.y - start_.y}, view);
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
  Point inWindow = translation;
  if (view) {
    Point a = view->convertPointTo({0, 0}, nullptr), b = view->convertPointTo(translation, nullptr);
    inWindow = {b.x - a.x, b.y - a.y};
  }
  // Moves the origin rather than the current point: with the centroid at (50,20), a translation of
  // (0,0) puts start_ at (50,20), and later moves count from there.
  start_ = {current_.x - inWindow.x, current_.y - inWindow.y};
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
  return vectorInView(velocity_, view);
}

// ---- Pinch ----

double PinchGestureRecognizer::spread() const {
  auto points = touchPoints();
  if (points.size() < 2) return 0;
  return distance(points[0], points[1]);
}

// Rebases the pinch: after setScale(1) with the fingers 200 apart, a spread of 300 gives 1 * 300 /
// 200 = 1.5. With fewer than two touches the start spread is 0, and moves are ignored until a
// second finger lands.
void PinchGestureRecognizer::setScale(double s) {
  scale_ = s;
  base_ = s;
  startSpread_ = spread();
}

void PinchGestureRecognizer::reset() {
  GestureRecognizer::reset();
  scale_ = base_ = 1;
  velocity_ = 0;
  startSpread_ = 0;
}

void PinchGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
  if (numberOfTouches() == 2) {
    startSpread_ = spread();
    lastTime_ = touches.front().timestamp;
  }
}

void PinchGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
  if (numberOfTouches() < 2 || startSpread_ <= 0) return;
  double next = base_ * spread() / startSpread_;
  double dt = touches.front().timestamp - lastTime_;
  if (dt > 0) velocity_ = (next - scale_) / dt;
  lastTime_ = touches.front().timestamp;
  scale_ = next;
  // From a scale of 1, a spread going from 100 to 104 gives 1.04 and stays Possible, while 106
  // gives 1.06 and begins.
  if (isActive()) {
    setState(GestureState::Changed);
  } else if (state() == GestureState::Possible && std::fabs(scale_ - 1) > 0.05) {
    setState(GestureState::Began);
  }
}

void PinchGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
  // Lifting one finger ends the pinch, without waiting for the rest as the other gestures do.
  if (isActive()) {
    setState(GestureState::Ended);
  } else if (state() == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

}  // namespace platform::ui
