/*
 * Creates the network's banner and interstitial objects and wires them to a weakly held delegate,
 * so the ad does not keep its event alive. Neither builder starts a load; the caller does that
 * once the object is set up. The provider argument is not used.
 */
#include "app/ads/VavezaziAdBuilders.h"

#include "ads/display/public/VVAdView.h"
#include "ads/display/public/VVInterstitialAd.h"

std::shared_ptr<VVAdView> buildVVAdViewWithPlacementID(
    platform::MPInstanceProvider&, const std::string& placementID, VVAdSize size,
    const std::shared_ptr<platform::ui::ViewController>& rootViewController,
    std::weak_ptr<VVAdViewDelegate> delegate) {
  auto adView = std::make_shared<VVAdView>(placementID, size, rootViewController);
  adView->setDelegate(std::move(delegate));
  adView->disableAutoRefresh();
  return adView;
}

std::shared_ptr<VVInterstitialAd> buildVVInterstitialAdWithPlacementID(
    platform::MPInstanceProvider&, const std::string& placementID,
    std::weak_ptr<VVInterstitialAdDelegate> delegate) {
  auto interstitial = std::make_shared<VVInterstitialAd>(placementID);
  interstitial->setDelegate(std::move(delegate));
  return interstitial;
}
