#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Types.h"

namespace platform {
class Timer;
}

namespace platform::ui {

class GestureRecognizer;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
  virtual bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) {
    return false;
  }
  virtual bool shouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
};

// A state machine fed with touches (by the window, or directly by tests through handleTouches).
// Continuous gestures go Possible -> Began -> Changed... -> Ended (or Cancelled); discrete ones go
// Possible -> Ended (recognized) or Failed. Actions run on every change to Began, Changed, Ended
// and Cancelled. A recognizer in a final state returns to Possible when the next touches begin.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action = nullptr);
  virtual ~GestureRecognizer() = default;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  GestureState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  // Disabling an active recognizer cancels it.
  void setEnabled(bool enabled);
  View* view() const { return view_; }
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
  void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }
  // Whether this recognizer's delegate lets it recognize together with `other`.
  bool recognizesSimultaneouslyWith(GestureRecognizer& other);
  // This recognizer waits for `other` to fail before it recognizes.
  void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

  // The centroid of the touches, in a view's coordinates (null: window coordinates).
  Point locationInView(const View* view) const;
  int numberOfTouches() const { return static_cast<int>(touches_.size()); }

  void handleTouches(TouchPhase phase, const std::vector<Touch>& touches);
  virtual void reset();

 protected:
  virtual void touchesBegan(const std::vector<Touch>&) {}
  virtual void touchesMoved(const std::vector<Touch>&) {}
  virtual void touchesEnded(const std::vector<Touch>&) {}
  virtual void touchesCancelled(const std::vector<Touch>&);
  void setState(GestureState state);
  bool isActive() const { return state_ == GestureState::Began || state_ == GestureState::Changed; }
  // Locations of the current touches, in window coordinates.
  std::vector<Point> touchPoints() const;
  static Point centroid(const std::vector<Point>& points);

 private:
  friend class View;
  void setView(View* view) { view_ = view; }
  void dependencyChanged();

  std::vector<Action> actions_;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  View* view_ = nullptr;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  std::weak_ptr<GestureRecognizer> mustFail_;
  std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
  bool waitingForFailure_ = false;
  std::vector<Touch> touches_;
  Point lastLocation_;
};

// Taps: recognized when the required number of taps ends within 10 points of where they began,
// each tap starting within 0.35 s of the previous one's end.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int n) { tapsRequired_ = std::max(1, n); }
  int numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(int n) { touchesRequired_ = std::max(1, n); }
  void reset() override;

 protected:
  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesMoved(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  int tapsRequired_ = 1;
  int touchesRequired_ = 1;
  int taps_ = 0;
  int maxTouches_ = 0;
  double lastEnd_ = -1;
  Point start_;
  std::shared_ptr<platform::Timer> timer_;
};

// A press held for minimumPressDuration without moving more than allowableMovement: Began, then
// Changed on moves and Ended when lifted. Lifting or moving too far first makes it fail.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double minimumPressDuration() const { return minimumDuration_; }
  void setMinimumPressDuration(double d) { minimumDuration_ = d; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double m) { allowableMovement_ = m; }
  void reset() override;

 protected:
  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesMoved(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  double minimumDuration_ = 0.5;
  double allowableMovement_ = 10;
  Point start_;
  std::shared_ptr<platform::Timer> timer_;
};

// A drag: Began once the touches move 10 points, then Changed; translation and velocity are
// measured from the touches' centroid.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int minimumNumberOfTouches() const { return minTouches_; }
  void setMinimumNumberOfTouches(int n) { minTouches_ = std::max(1, n); }
  int maximumNumberOfTouches() const { return maxTouches_; }
  void setMaximumNumberOfTouches(int n) { maxTouches_ = n; }
  // Movement since the gesture started, in a view's coordinates (null: window).
  Point translationInView(const View* view) const;
  void setTranslation(Point translation, const View* view);
  // Points per second over the last move, in a view's coordinates.
  Point velocityInView(const View* view) const;
  void reset() override;

 protected:
  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesMoved(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  Point vectorInView(Point windowVector, const View* view) const;
  int minTouches_ = 1;
  int maxTouches_ = 1 << 20;
  Point start_;
  Point current_;
  Point previous_;
  double currentTime_ = 0;
  double previousTime_ = 0;
  Point velocity_;
};

// Two fingers: scale is the distance between them over the distance when the gesture began.
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double scale() const { return scale_; }
  void setScale(double s);
  // Scale change per second over the last move.
  double velocity() const { return velocity_; }
  void reset() override;

 protected:
  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesMoved(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  double spread() const;
  double startSpread_ = 0;
  double base_ = 1;
  double scale_ = 1;
  double velocity_ = 0;
  double lastTime_ = 0;
};

}  // namespace platform::ui
