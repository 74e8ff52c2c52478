#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/display/adapters/VVDisplayAdAdapter.h"
#include "ads/display/public/VVAdView.h"

class VVAdViewInternal;

// The network's own banner adapter ("AN", type 1): the candidate's data becomes an internal ad
// view placed by the display controller. Data the view cannot show fails with 1001 before the
// load call returns. The view's events reach the adapter delegate, optional calls only when it
// takes them.
class VVANBannerAdAdapter : public VVDisplayAdAdapter, public VVAdViewDelegate {
 public:
  void loadAdData(const platform::Value& data, VVAdSize size, std::int32_t orientation,
                  const std::optional<std::string>& placementID,
                  std::int32_t minViewability) override;
  void startAd() override {}

  void adViewDidClick(VVAdView& adView) override;
  void adViewDidFinishHandlingClick(VVAdView& adView) override;
  void adViewDidLoad(VVAdView& adView) override;
  void adViewDidFailWithError(VVAdView& adView, const platform::Error& error) override;
  void adViewWillLogImpression(VVAdView& adView) override;

  std::shared_ptr<VVAdViewInternal> internalView() const;
};
