/*
 * Passes the controller's events on to the application's delegate and guards how the ad may be
 * loaded and shown. The first loadAd() makes this object the controller's delegate and sets the
 * placement up; later ones only refresh. Loads and errors switch ready_ before the delegate is
 * told, so isAdValid() is already right inside the callback.
 */
#include "ads/display/public/VVInterstitialAd.h"

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVAdView.h"

VVInterstitialAd::VVInterstitialAd(std::string placementID) : placementID_(std::move(placementID)) {
  // The controller exists by now, made by its default member initializer, so the setting is in
  // place before any load.
  adController_->disableAutoRefresh();
}

void VVInterstitialAd::loadAd() {
  if (!initialized_) {
    // Needs the ad to be owned by a shared_ptr. The controller gets a weak pointer, because the ad
    // owns the controller.
    adController_->setDelegate(std::weak_ptr<VVDisplayAdControllerDelegate>(
        std::static_pointer_cast<VVInterstitialAd>(shared_from_this())));
    adController_->initAd(placementID_, VVAdPlacementTypeInterstitial, VVAdSizeFullScreen, 0);
  } else {
    adController_->refresh();
  }
  initialized_ = true;
}

bool VVInterstitialAd::showAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  // Counted before the attempt, so a failed show uses up the single one too: 1 > 1 is false, 2 > 1
  // throws.
  ++showCount_;
  if (showCount_ > maxShowCount_) {
    VVAdUtility::throwExceptionWithName("InvalidOperationException",
                                        "showAdFromRootViewController may only be called once");
  }
  return adController_->startAdFromRootViewController(rootViewController);
}

unsigned VVInterstitialAd::supportedInterfaceOrientations() const {
  using platform::InterfaceOrientation;
  const InterfaceOrientation preferred = preferredInterfaceOrientationForPresentation();
  if (preferred == InterfaceOrientation::LandscapeLeft ||
      preferred == InterfaceOrientation::LandscapeRight) {
    return 8 | 16;
  }
  return 2 | 4;
}

void VVInterstitialAd::onAdLoaded() {
  VVAdLog(5, "onAdLoaded");
  ready_ = true;
  // delegate() locks the weak pointer, which keeps the delegate alive during the call; if it is
  // gone, nobody is told.
  if (auto d = delegate()) d->interstitialAdDidLoad(*this);
}

void VVInterstitialAd::onAdStopped() {
  VVAdLog(5, "onAdStopped");
  if (auto d = delegate()) d->interstitialAdDidClose(*this);
}

void VVInterstitialAd::onAdError(const platform::Error& error) {
  VVAdLog(5, "onAdError:");
  // Stays false until the next onAdLoaded().
  ready_ = false;
  if (auto d = delegate()) d->interstitialAdDidFailWithError(*this, error);
}

void VVInterstitialAd::onAdViewPresented(const platform::ui::ViewPtr& /*view*/) {
  VVAdLog(5, "onAdViewPresented:");
}

void VVInterstitialAd::onAdImpression() {
  VVAdLog(5, "onAdImpression");
  if (auto d = delegate()) d->interstitialAdWillLogImpression(*this);
}

void VVInterstitialAd::onAdClickThruWithURL(const std::optional<platform::URL>& /*url*/,
                                            bool /*playerHandles*/) {
  VVAdLog(5, "onAdClickThruWithURL:playerHandles:");
  if (auto d = delegate()) d->interstitialAdDidClick(*this);
}

void VVInterstitialAd::onAdUserClose() {
  VVAdLog(5, "onAdUserClose");
  if (auto d = delegate()) d->interstitialAdWillClose(*this);
}
