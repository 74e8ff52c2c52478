/*
 * Reports appearances through a plain hook function that carries no state of its own. On each
 * event it fetches the shared controller, asks it whether the class is to be reported, and then
 * calls the delegate. One mutex guards the shared pointer and another the controller's fields, and
 * both are released before the delegate runs, so the delegate may call back into the controller.
 */
#include "kits/tally/CRKAnalyticsViewControllerTrackingController.h"

#include <typeinfo>

#include "platform/ui/ViewController.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<CRKAnalyticsViewControllerTrackingController> gShared;

void appearanceChanged(platform::ui::ViewController& viewController,
                       platform::ui::AppearanceEvent event, bool /*animated*/) {
  using platform::ui::AppearanceEvent;
  // The hook gets the other appearance events too; just the two completed transitions pass.
  if (event != AppearanceEvent::DidAppear && event != AppearanceEvent::DidDisappear) return;
  auto tracker = CRKAnalyticsViewControllerTrackingController::sharedInstance();
  if (!tracker->shouldLogViewController(viewController)) return;
  // The strong pointer keeps the delegate alive for the whole call, even if its owner lets go
  // meanwhile.
  auto delegate = tracker->delegate();
  if (!delegate) return;
  if (event == AppearanceEvent::DidAppear) {
    delegate->didDetectAppearanceOfViewController(*tracker, viewController);
  } else {
    delegate->didDetectDisappearanceOfViewController(*tracker, viewController);
  }
}

}  // namespace

std::shared_ptr<CRKAnalyticsViewControllerTrackingController>
CRKAnalyticsViewControllerTrackingController::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared.reset(new CRKAnalyticsViewControllerTrackingController());
  return gShared;
}

void CRKAnalyticsViewControllerTrackingController::disposeSharedInstance() {
  // Declared before the lock, so it is destroyed after the unlock. If this was the last reference,
  // the destructor then removes the hook without holding the mutex that the hook itself takes in
  // sharedInstance.
  std::shared_ptr<CRKAnalyticsViewControllerTrackingController> dropped;
  std::lock_guard lock(gSharedMutex);
  dropped = std::move(gShared);
}

CRKAnalyticsViewControllerTrackingController::~CRKAnalyticsViewControllerTrackingController() {
  cleanUpUIViewControllerSwizzle();
}

void CRKAnalyticsViewControllerTrackingController::setUpUIViewControllerSwizzle() {
  std::lock_guard lock(mutex_);
  if (isTracking_) return;
  isTracking_ = true;
  // The token is the handle cleanUpUIViewControllerSwizzle passes back, so it is stored under the
  // same lock as the flag.
  hookToken_ = platform::ui::ViewController::addAppearanceHook(appearanceChanged);
}

void CRKAnalyticsViewControllerTrackingController::cleanUpUIViewControllerSwizzle() {
  std::lock_guard lock(mutex_);
  if (!isTracking_) return;
  isTracking_ = false;
  platform::ui::ViewController::removeAppearanceHook(hookToken_);
}

bool CRKAnalyticsViewControllerTrackingController::isTracking() const {
  std::lock_guard lock(mutex_);
  return isTracking_;
}

void CRKAnalyticsViewControllerTrackingController::addBlackListViewControllerClass(
    std::type_index type) {
  std::lock_guard lock(mutex_);
  blackList_.insert(type);
}

void CRKAnalyticsViewControllerTrackingController::removeBlackListViewControllerClass(
    std::type_index type) {
  std::lock_guard lock(mutex_);
  blackList_.erase(type);
}

bool CRKAnalyticsViewControllerTrackingController::isBlacklistedViewControllerClass(
    std::type_index type) const {
  std::lock_guard lock(mutex_);
  return blackList_.contains(type);
}

bool CRKAnalyticsViewControllerTrackingController::shouldLogViewController(
    const platform::ui::ViewController& viewController) const {
  // The exact runtime class is looked up, without walking its bases, so blacklisting a class does
  // not cover its subclasses.
  return !isBlacklistedViewControllerClass(std::type_index(typeid(viewController)));
}

std::shared_ptr<CRKAnalyticsViewControllerTrackingDelegate>
CRKAnalyticsViewControllerTrackingController::delegate() const {
  std::lock_guard lock(mutex_);
  // Gives null once the delegate is gone, since the controller does not own it.
  return delegate_.lock();
}

void CRKAnalyticsViewControllerTrackingController::setDelegate(
    std::weak_ptr<CRKAnalyticsViewControllerTrackingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
