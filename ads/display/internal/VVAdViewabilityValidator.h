#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/View.h"

class VVTimer;

// Hears whether a watched view is on screen. Main thread.
class VVAdViewabilityValidatorDelegate {
 public:
  virtual ~VVAdViewabilityValidatorDelegate() = default;
  // The view passed every test; true ends the checking.
  virtual bool viewDidAppearOnScreen() = 0;
  // A test failed; true ends the checking as well. By default the checking goes on.
  virtual bool viewNotVisibleOnScreen() { return false; }
};

// Watches one view on a repeating timer and tells its delegate the first time the view is
// visible: shown, opaque enough (alpha 0.9 or more, its ancestors too), in a window, wholly on
// screen horizontally and on screen vertically but for (100 - minViewability) % of its height at
// the top or at the bottom. The geometric tests run on the global queue from values taken on
// the main thread; everything else, the delegate calls included, on the main thread.
class VVAdViewabilityValidator : public std::enable_shared_from_this<VVAdViewabilityValidator> {
 public:
  static constexpr double kDefaultCheckInterval = 1.0;
  static constexpr float kMinimumAlpha = 0.9f;

  // None for a null view. Keeps the view weakly; observes the application's background and
  // foreground when asked. Does not start checking.
  static std::shared_ptr<VVAdViewabilityValidator> initWithView(const platform::ui::ViewPtr& view,
                                                                std::int32_t minViewability,
                                                                bool shouldObserveNotifications);
  ~VVAdViewabilityValidator();
  VVAdViewabilityValidator(const VVAdViewabilityValidator&) = delete;
  VVAdViewabilityValidator& operator=(const VVAdViewabilityValidator&) = delete;

  // Checks at once, then every interval until the delegate ends the checking.
  void scheduleViewabilityCheck(double interval = kDefaultCheckInterval);
  void checkViewability();
  // Runs the tests in order; the block hears false at the first failure, true after all passed
  // (on the main thread for the first five tests, on the global queue for the others).
  void isViewOnScreenWithBlock(std::function<void(bool)> block);
  // "<validator> check success|failed <view>: - <reason>".
  std::string logSuccess(bool success, std::string_view reason) const;
  void sendViewOnScreenNotification();
  void sendViewOffScreenNotification();
  // Stops observing, stops the timer and drops the delegate.
  void stopViewabilityCheck();
  void invalidateTimer();
  // Checks again at once and then every second, whatever the interval was.
  void resumeTimer();
  void startObservingNotifications();
  void stopObservingNotifications();
  void onApplicationBackgrounded();
  void onApplicationForegrounded();

  bool isViewOnScreenNotificationSent() const { return viewOnScreenNotificationSent_; }
  bool isObservingNotifications() const { return observingNotifications_; }
  std::shared_ptr<VVAdViewabilityValidatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdViewabilityValidatorDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<VVTimer>& checkViewabilityTimer() const { return checkViewabilityTimer_; }
  platform::ui::ViewPtr view() const { return view_.lock(); }
  std::int32_t minViewabilityPercentage() const { return minViewabilityPercentage_; }
  // "<VVAdViewabilityValidator: 0x...>".
  std::string description() const;

 private:
  VVAdViewabilityValidator(const platform::ui::ViewPtr& view, std::int32_t minViewability)
      : view_(view), minViewabilityPercentage_(minViewability) {}
  // Runs the task on the main thread: at once there, else queued on the main queue.
  static void onMainThread(std::function<void()> task);

  bool viewOnScreenNotificationSent_ = false;
  bool observingNotifications_ = false;
  std::weak_ptr<VVAdViewabilityValidatorDelegate> delegate_;
  std::shared_ptr<VVTimer> checkViewabilityTimer_;
  std::weak_ptr<platform::ui::View> view_;
  std::int32_t minViewabilityPercentage_ = 0;
};
