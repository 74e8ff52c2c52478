#pragma once

#include <memory>

#include "ads/display/public/VVInterstitialAd.h"
#include "platform/mediation/MPInterstitialCustomEvent.h"

// The network's interstitial for the mediation framework: loads a VVInterstitialAd for the
// "placement_id" of the ad unit's info, shows it when asked, and reports what it does. Made with
// make_shared. Main thread.
class VavezaziInterstitialCustomEvent
    : public platform::MPInterstitialCustomEvent,
      public VVInterstitialAdDelegate,
      public std::enable_shared_from_this<VavezaziInterstitialCustomEvent> {
 public:
  static constexpr const char* kClassName = "VavezaziInterstitialCustomEvent";
  ~VavezaziInterstitialCustomEvent() override;

  void requestInterstitialWithCustomEventInfo(const platform::Value& customEventInfo) override;
  // Shows a loaded ad; the appearance is reported only when the network showed it (a show it
  // refuses reaches the framework as the network's failure). Without a loaded ad the event
  // reports that it expired.
  void showInterstitialFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController) override;

  const std::shared_ptr<VVInterstitialAd>& vvInterstitialAd() const { return vvInterstitialAd_; }
  void setVVInterstitialAd(std::shared_ptr<VVInterstitialAd> ad) {
    vvInterstitialAd_ = std::move(ad);
  }

  // From the interstitial.
  void interstitialAdDidLoad(VVInterstitialAd& ad) override;
  void interstitialAdDidFailWithError(VVInterstitialAd& ad, const platform::Error& error) override;
  void interstitialAdDidClick(VVInterstitialAd& ad) override;
  void interstitialAdWillClose(VVInterstitialAd& ad) override;
  void interstitialAdDidClose(VVInterstitialAd& ad) override;

 private:
  std::shared_ptr<VVInterstitialAd> vvInterstitialAd_;
};
