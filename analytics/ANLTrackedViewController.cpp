/*
 * Reports a screen view when a named view appears, preferring the tracker set on the controller.
 */
#include "analytics/ANLTrackedViewController.h"

#include "analytics/ANL.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLTrackerImpl.h"

void ANLTrackedViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (screenName_.empty()) {
    ANLLogInfo("Tracked view controller missing view name.");
    return;
  }
  auto tracker = tracker_.lock();
  // The tracker is held weakly, so one destroyed since it was set also falls back to the default
  // here.
  if (!tracker) tracker = ANL::sharedInstance()->defaultTracker();
  if (!tracker) return;
  platform::ValueMap hit{{kANLHitType, "screenview"}};
  if (auto impl = std::dynamic_pointer_cast<ANLTrackerImpl>(tracker)) {
    impl->anl_set(kANLScreenName, screenName_);
    impl->anl_send(hit);
  } else {
    tracker->set(kANLScreenName, screenName_);
    tracker->send(hit);
  }
}
