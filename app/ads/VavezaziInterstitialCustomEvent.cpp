/*
 * Drives one network interstitial on behalf of the mediation framework and turns its callbacks
 * into framework events. A request builds the ad with this object as its delegate and starts
 * loading; the show call then relies on that same ad, kept in vvInterstitialAd_. Results arrive
 * through the interstitialAd callbacks, which pass them to the framework's delegate if it still
 * exists.
 */
#include "app/ads/VavezaziInterstitialCustomEvent.h"

#include "app/ads/VavezaziAdBuilders.h"
#include "platform/mediation/MPInstanceProvider.h"
#include "platform/mediation/MPLogging.h"

using platform::MPLogError;
using platform::MPLogInfo;

VavezaziInterstitialCustomEvent::~VavezaziInterstitialCustomEvent() {
  // The ad is shared with the framework once it has loaded, so it can outlive this event and must
  // not keep it as delegate.
  if (vvInterstitialAd_) vvInterstitialAd_->setDelegate({});
}

void VavezaziInterstitialCustomEvent::requestInterstitialWithCustomEventInfo(
    const platform::Value& customEventInfo) {
  const std::string* placementID = customEventInfo["placement_id"].string();
  // A missing or non-string ID ends the request before an ad is built, and the framework still
  // gets a failure to act on.
  if (!placementID) {
    MPLogError("Placement ID is required for Vavezazi interstitial ad");
    if (auto d = delegate())
      d->interstitialCustomEventDidFailToLoadAdWithError(*this, std::nullopt);
    return;
  }
  MPLogInfo("Requesting Vavezazi interstitial ad");
  // weak_from_this() is empty unless a shared_ptr owns this event, and the callbacks would then
  // have nowhere to go.
  vvInterstitialAd_ = buildVVInterstitialAdWithPlacementID(
      platform::MPInstanceProvider::sharedProvider(), *placementID, weak_from_this());
  vvInterstitialAd_->loadAd();
}

void VavezaziInterstitialCustomEvent::showInterstitialFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  if (!vvInterstitialAd_ || !vvInterstitialAd_->isAdValid()) {
    MPLogError("Vavezazi interstitial ad was not loaded");
    // Reached both when nothing was requested and when a loaded ad is no longer valid.
    if (auto d = delegate()) d->interstitialCustomEventDidExpire(*this);
    return;
  }
  MPLogInfo("Vavezazi interstitial ad will be presented");
  if (auto d = delegate()) d->interstitialCustomEventWillAppear(*this);
  // The ad may tell its failure to show back through the delegate before this returns.
  auto ad = vvInterstitialAd_;
  // The local shared_ptr keeps the ad alive through the call even if a callback replaces the
  // member. On false the framework has heard that the ad will appear but not that it did.
  if (!ad->showAdFromRootViewController(rootViewController)) return;
  MPLogInfo("Vavezazi interstitial ad was presented");
  if (auto d = delegate()) d->interstitialCustomEventDidAppear(*this);
}

void VavezaziInterstitialCustomEvent::interstitialAdDidLoad(VVInterstitialAd& ad) {
  MPLogInfo("Vavezazi intersitital ad was loaded. Can present now");
  if (auto d = delegate()) {
    // The ad must itself be owned by a shared_ptr here; the cast is unchecked and shares that
    // ownership.
    d->interstitialCustomEventDidLoadAd(
        *this, std::static_pointer_cast<VVInterstitialAd>(ad.shared_from_this()));
  }
}

void VavezaziInterstitialCustomEvent::interstitialAdDidFailWithError(VVInterstitialAd&,
                                                                     const platform::Error& error) {
  MPLogInfo("Vavezazi intersitital ad failed to load with error: " + error.localizedDescription());
  // The network's error goes only to the log; the framework receives a failure without details.
  if (auto d = delegate()) d->interstitialCustomEventDidFailToLoadAdWithError(*this, std::nullopt);
}

void VavezaziInterstitialCustomEvent::interstitialAdDidClick(VVInterstitialAd&) {
  MPLogInfo("Vavezazi interstitial ad was clicked");
  if (auto d = delegate()) d->interstitialCustomEventDidReceiveTapEvent(*this);
}

void VavezaziInterstitialCustomEvent::interstitialAdWillClose(VVInterstitialAd&) {
  MPLogInfo("Vavezazi interstitial ad will close");
  if (auto d = delegate()) d->interstitialCustomEventWillDisappear(*this);
}

void VavezaziInterstitialCustomEvent::interstitialAdDidClose(VVInterstitialAd&) {
  MPLogInfo("Vavezazi interstitial ad was closed");
  if (auto d = delegate()) d->interstitialCustomEventDidDisappear(*this);
}
