#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <typeindex>

namespace platform::ui {
class ViewController;
}

class CRKAnalyticsViewControllerTrackingController;

class CRKAnalyticsViewControllerTrackingDelegate {
 public:
  virtual ~CRKAnalyticsViewControllerTrackingDelegate() = default;
  virtual void didDetectAppearanceOfViewController(
      CRKAnalyticsViewControllerTrackingController& controller,
      platform::ui::ViewController& viewController) = 0;
  virtual void didDetectDisappearanceOfViewController(
      CRKAnalyticsViewControllerTrackingController& controller,
      platform::ui::ViewController& viewController) = 0;
};

// Tells its delegate of every view controller that appeared or disappeared, through one
// appearance hook of the platform's view controllers: it runs after the controller's own
// callback and after hooks added before it. Controllers of a blacklisted class run as ever but
// are not reported. Thread-safe.
class CRKAnalyticsViewControllerTrackingController {
 public:
  static std::shared_ptr<CRKAnalyticsViewControllerTrackingController> sharedInstance();
  static void disposeSharedInstance();
  ~CRKAnalyticsViewControllerTrackingController();

  // Adds the hook once, however often called.
  void startTracking() { setUpUIViewControllerSwizzle(); }
  void setUpUIViewControllerSwizzle();
  // Removes the hook, only while tracking.
  void cleanUpUIViewControllerSwizzle();
  bool isTracking() const;

  void addBlackListViewControllerClass(std::type_index type);
  void removeBlackListViewControllerClass(std::type_index type);
  bool isBlacklistedViewControllerClass(std::type_index type) const;
  bool shouldLogViewController(const platform::ui::ViewController& viewController) const;

  std::shared_ptr<CRKAnalyticsViewControllerTrackingDelegate> delegate() const;
  void setDelegate(std::weak_ptr<CRKAnalyticsViewControllerTrackingDelegate> delegate);

 private:
  CRKAnalyticsViewControllerTrackingController() = default;
  // Guards the fields below.
  mutable std::mutex mutex_;
  bool isTracking_ = false;
  int hookToken_ = 0;
  std::weak_ptr<CRKAnalyticsViewControllerTrackingDelegate> delegate_;
  std::set<std::type_index> blackList_;
};
