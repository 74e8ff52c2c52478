/*
 * Passes the screen's calls on to the framework's interstitial controller and turns the
 * controller's load event into the screen's callback.
 */
#include "app/ads/ZVMediatedInterstitialAd.h"

#include "platform/ui/ViewController.h"

std::shared_ptr<ZVMediatedInterstitialAd> ZVMediatedInterstitialAd::make(
    const std::string& adUnitID, std::function<void()> didLoad) {
  auto ad = std::make_shared<ZVMediatedInterstitialAd>(
      platform::MPInterstitialAdController::interstitialAdControllerForAdUnitId(adUnitID),
      std::move(didLoad));
  // Done here and not in the constructor, because a shared_ptr to the ad exists only once
  // make_shared has returned.
  ad->controller_->setDelegate(ad);
  return ad;
}

void ZVMediatedInterstitialAd::showFromViewController(platform::ui::ViewController& controller) {
  // The framework takes a shared_ptr, so the presenting controller must already be owned by one.
  controller_->showFromViewController(controller.shared_from_this());
}

void ZVMediatedInterstitialAd::interstitialDidLoadAd(platform::MPInterstitialAdController&) {
  // An empty callback is allowed and skipped; calling an empty std::function would throw.
  if (didLoad_) didLoad_();
}
