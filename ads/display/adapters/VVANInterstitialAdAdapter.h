#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/display/adapters/VVDisplayAdAdapter.h"
#include "ads/display/public/VVInterstitialAd.h"

class VVInterstitialAdInternal;

// The network's own interstitial adapter ("AN", type 2): the candidate's data becomes an internal
// interstitial controller, shown when the display controller starts the ad. It has no view of
// its own to place.
class VVANInterstitialAdAdapter : public VVDisplayAdAdapter, public VVInterstitialAdDelegate {
 public:
  void loadAdData(const platform::Value& data, VVAdSize size, std::int32_t orientation,
                  const std::optional<std::string>& placementID,
                  std::int32_t minViewability) override;
  bool startAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController) override;

  void interstitialAdDidClick(VVInterstitialAd& ad) override;
  void interstitialAdDidClose(VVInterstitialAd& ad) override;
  void interstitialAdWillClose(VVInterstitialAd& ad) override;
  void interstitialAdDidLoad(VVInterstitialAd& ad) override;
  void interstitialAdDidFailWithError(VVInterstitialAd& ad, const platform::Error& error) override;
  void interstitialAdWillLogImpression(VVInterstitialAd& ad) override;

  const std::shared_ptr<VVInterstitialAdInternal>& target() const { return target_; }

 private:
  std::shared_ptr<VVInterstitialAdInternal> target_;
};
