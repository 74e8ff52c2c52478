/*
 * Drives an interstitial from load to dismissal. loadAd walks the unit's networks one custom event
 * at a time until one reports an ad, which makes the controller ready; showing then uses that
 * readiness up. The loading and ready flags decide which calls and answers count, and events other
 * than the current one are ignored. What the current event reports about appearing, disappearing
 * and taps is passed on to the delegate.
 */
#include "platform/mediation/MPInterstitialAdController.h"

#include "platform/mediation/MPInstanceProvider.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPMediationJournal.h"

namespace platform {

std::shared_ptr<MPInterstitialAdController>
MPInterstitialAdController::interstitialAdControllerForAdUnitId(const std::string& adUnitId) {
  // Makes a new controller for each call, even for an id used before, so the caller has to keep
  // it.
  return std::make_shared<MPInterstitialAdController>(adUnitId);
}

MPInterstitialAdController::~MPInterstitialAdController() {
  if (customEvent_) customEvent_->setDelegate({});
}

void MPInterstitialAdController::loadAd() {
  // An ad that is loaded but not yet shown also blocks a new load; showing it, its expiry or a
  // late failure clears the way.
  if (loading_ || ready_) return;
  waterfall_ = MPCustomEventWaterfall::forLoad(adUnitId_, "interstitial");
  if (!waterfall_) {
    tellDelegate([](auto& d, auto& c) { d.interstitialDidFailToLoadAd(c); });
    return;
  }
  loading_ = true;
  requestNextNetwork();
}

void MPInterstitialAdController::stopLoading() {
  // Stops a load in progress and leaves a loaded ad alone. The delegate gets no call for it.
  if (!loading_) return;
  loading_ = false;
  waterfall_.reset();
  // Detached before it is released, since a network still at work may hold the event and answer
  // later.
  if (customEvent_) customEvent_->setDelegate({});
  customEvent_.reset();
  MPLogInfo("Interstitial ad unit " + adUnitId_ + ": load stopped");
}

void MPInterstitialAdController::requestNextNetwork() {
  if (customEvent_) customEvent_->setDelegate({});
  customEvent_.reset();
  while (const MPCustomEventEntry* entry = waterfall_->next()) {
    auto event = MPInstanceProvider::sharedProvider().buildInterstitialCustomEventFromCustomClass(
        entry->className);
    if (!event) {
      MPLogError("No interstitial custom event of class " + entry->className);
      continue;
    }
    // Set before the request because an event may answer during it, and that answer is checked
    // against this member.
    customEvent_ = event;
    // Kept apart from the waterfall so the journal can name the network that loaded.
    customEventClass_ = entry->className;
    event->setDelegate(weak_from_this());
    event->requestInterstitialWithCustomEventInfo(entry->info);
    return;
  }
  // Cleared before the delegate is told, so a retry from its callback is not turned away by
  // loadAd.
  loading_ = false;
  MPLogInfo("No network filled interstitial ad unit " + adUnitId_);
  MPMediationJournal::record("interstitial " + adUnitId_ + ": no network filled it");
  tellDelegate([](auto& d, auto& c) { d.interstitialDidFailToLoadAd(c); });
}

void MPInterstitialAdController::showFromViewController(
    const std::shared_ptr<ui::ViewController>& controller) {
  if (!ready_ || !customEvent_) {
    MPLogInfo("Interstitial ad unit " + adUnitId_ + " has no ad to show");
    return;
  }
  // One load allows one show: a second call before the next load ends at the check above.
  ready_ = false;
  // The delegate may call loadAd while the event is still showing, which resets the member; this
  // copy keeps the event alive until the call returns.
  auto event = customEvent_;
  event->showInterstitialFromRootViewController(controller);
}

void MPInterstitialAdController::interstitialCustomEventDidLoadAd(MPInterstitialCustomEvent& event,
                                                                  const std::shared_ptr<void>&) {
  if (!isCurrent(event) || !loading_) return;
  loading_ = false;
  // Ready before the delegate hears of it, so that it can show the ad straight from the callback.
  ready_ = true;
  MPMediationJournal::record("interstitial " + adUnitId_ + ": loaded by " + customEventClass_);
  tellDelegate([](auto& d, auto& c) { d.interstitialDidLoadAd(c); });
}

void MPInterstitialAdController::interstitialCustomEventDidFailToLoadAdWithError(
    MPInterstitialCustomEvent& event, const OptionalError& error) {
  if (!isCurrent(event)) return;
  // The same report means two things: during a load it moves on to the next network, after one it
  // withdraws the ad, with a log line and a journal entry.
  if (!loading_) {
    // A failure after the load: the ad could not be shown.
    ready_ = false;
    MPLogInfo("Interstitial ad unit " + adUnitId_ + " failed after loading" +
              (error ? ": " + error->toString() : std::string()));
    MPMediationJournal::record("interstitial " + adUnitId_ + ": not shown");
    return;
  }
  // The failing event may be the one calling: keep it alive until it returns.
  auto failed = customEvent_;
  requestNextNetwork();
}

void MPInterstitialAdController::interstitialCustomEventDidExpire(
    MPInterstitialCustomEvent& event) {
  if (!isCurrent(event)) return;
  // With readiness gone first, the delegate can start a new load from this callback.
  ready_ = false;
  tellDelegate([](auto& d, auto& c) { d.interstitialDidExpire(c); });
}

void MPInterstitialAdController::interstitialCustomEventWillAppear(
    MPInterstitialCustomEvent& event) {
  if (isCurrent(event)) tellDelegate([](auto& d, auto& c) { d.interstitialWillAppear(c); });
}

void MPInterstitialAdController::interstitialCustomEventDidAppear(
    MPInterstitialCustomEvent& event) {
  if (!isCurrent(event)) return;
  // Recorded when the ad has appeared, not when showing was asked for, since the event can still
  // fail in between.
  MPMediationJournal::record("interstitial " + adUnitId_ + ": shown");
  tellDelegate([](auto& d, auto& c) { d.interstitialDidAppear(c); });
}

void MPInterstitialAdController::interstitialCustomEventWillDisappear(
    MPInterstitialCustomEvent& event) {
  if (isCurrent(event)) tellDelegate([](auto& d, auto& c) { d.interstitialWillDisappear(c); });
}

void MPInterstitialAdController::interstitialCustomEventDidDisappear(
    MPInterstitialCustomEvent& event) {
  // Readiness was used up by the show, so the delegate can load the next ad from here.
  if (isCurrent(event)) tellDelegate([](auto& d, auto& c) { d.interstitialDidDisappear(c); });
}

void MPInterstitialAdController::interstitialCustomEventDidReceiveTapEvent(
    MPInterstitialCustomEvent& event) {
  if (isCurrent(event)) tellDelegate([](auto& d, auto& c) { d.interstitialDidReceiveTapEvent(c); });
}

}  // namespace platform
