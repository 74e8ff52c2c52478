/*
 * Forwards the channel's operations to the shared ANL instance: set-up goes to the instance
 * itself, screen names and hits to its default tracker. trackerWithTrackingId() must therefore
 * have run before a hit can go anywhere.
 */
#include "app/tracking/ZVANLChannel.h"

#include "analytics/ANL.h"
#include "analytics/ANLDictionaryBuilder.h"
#include "analytics/ANLHitKeys.h"

namespace {

// Without a default tracker the hit is dropped, not kept for later.
void sendOnDefaultTracker(const ANLDictionaryBuilder& builder) {
  if (auto tracker = ANL::sharedInstance()->defaultTracker()) tracker->send(builder.build());
}

}  // namespace

void ZVANLChannel::setTrackUncaughtExceptions(bool track) {
  ANL::sharedInstance()->setTrackUncaughtExceptions(track);
}

void ZVANLChannel::setDispatchInterval(double seconds) {
  ANL::sharedInstance()->setDispatchInterval(seconds);
}

void ZVANLChannel::trackerWithTrackingId(const std::string& trackingId) {
  ANL::sharedInstance()->trackerWithTrackingId(trackingId);
}

// The name stays on the tracker and goes out with later hits until another call replaces or clears
// it.
void ZVANLChannel::setScreenName(const std::optional<std::string>& name) {
  if (auto tracker = ANL::sharedInstance()->defaultTracker()) tracker->set(kANLScreenName, name);
}

void ZVANLChannel::sendScreenView() {
  sendOnDefaultTracker(ANLDictionaryBuilder::createScreenView());
}

void ZVANLChannel::sendEvent(const std::string& category, const std::string& action,
                             const std::optional<std::string>& label) {
  sendOnDefaultTracker(
      ANLDictionaryBuilder::createEventWithCategory(category, action, label, platform::Value()));
}

void ZVANLChannel::install() { setCurrent(std::make_shared<ZVANLChannel>()); }

void ZVANLChannel::uninstall() {
  // Detached first, so hits sent through the current channel from here on go nowhere.
  setCurrent(nullptr);
  auto anl = ANL::sharedInstance();
  anl->setTrackUncaughtExceptions(false);
  anl->setDispatchInterval(-1.0);
  // Hits are handed to "ANLThread" to be stored; wait for what was queued so far.
  ANL::thread().perform([] {}, true);
  // Follows the wait, so that hits already queued are stored before their trackers and dispatcher
  // are let go.
  anl->setTrackers({});
  anl->setDefaultTracker(nullptr);
  anl->setDispatcher(nullptr);
}
