#pragma once

#include <memory>

#include "ads/display/public/VVNativeAd.h"
#include "platform/mediation/MPNativeCustomEvent.h"

// The network's native ad for the mediation framework: loads a VVNativeAd for the
// "placement_id" of the ad unit's info, wraps the loaded ad in a VavezaziNativeAdAdapter and an
// MPNativeAd once its icon and cover pictures are cached, and maps the network's errors to the
// framework's. Made with make_shared. Main thread.
class VavezaziNativeCustomEvent : public platform::MPNativeCustomEvent,
                                  public VVNativeAdDelegate,
                                  public std::enable_shared_from_this<VavezaziNativeCustomEvent> {
 public:
  static constexpr const char* kClassName = "VavezaziNativeCustomEvent";

  void requestAdWithCustomEventInfo(const platform::Value& customEventInfo) override;

  const std::shared_ptr<VVNativeAd>& vvNativeAd() const { return vvNativeAd_; }
  void setVVNativeAd(std::shared_ptr<VVNativeAd> ad) { vvNativeAd_ = std::move(ad); }

  // From the ad.
  void nativeAdDidLoad(VVNativeAd& ad) override;
  void nativeAdDidFailWithError(VVNativeAd& ad, const platform::Error& error) override;

 private:
  void fail(const platform::Error& error);

  std::shared_ptr<VVNativeAd> vvNativeAd_;
};
