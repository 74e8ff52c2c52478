#pragma once

#include <memory>
#include <string>

#include "ads/core/VVAdSize.h"

namespace platform {
class MPInstanceProvider;
namespace ui {
class ViewController;
}
}  // namespace platform

class VVAdView;
class VVAdViewDelegate;
class VVInterstitialAd;
class VVInterstitialAdDelegate;

// The instance provider's builders of the network's banner and interstitial.

// A banner for the placement with the delegate set and the view's own refresh turned off.
std::shared_ptr<VVAdView> buildVVAdViewWithPlacementID(
    platform::MPInstanceProvider& provider, const std::string& placementID, VVAdSize size,
    const std::shared_ptr<platform::ui::ViewController>& rootViewController,
    std::weak_ptr<VVAdViewDelegate> delegate);

// An interstitial for the placement with the delegate set.
std::shared_ptr<VVInterstitialAd> buildVVInterstitialAdWithPlacementID(
    platform::MPInstanceProvider& provider, const std::string& placementID,
    std::weak_ptr<VVInterstitialAdDelegate> delegate);
