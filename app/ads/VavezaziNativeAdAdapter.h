#pragma once

#include <memory>

#include "ads/display/public/VVNativeAd.h"
#include "platform/mediation/MPNativeAdAdapter.h"

// A loaded native ad of the network as the mediation framework sees it: the ad's texts, picture
// URLs and rating as properties, the view it is drawn in registered with the ad, and the ad's
// impressions and clicks relayed to the framework. Main thread.
class VavezaziNativeAdAdapter : public platform::MPNativeAdAdapter,
                                public VVNativeAdDelegate,
                                public std::enable_shared_from_this<VavezaziNativeAdAdapter> {
 public:
  static constexpr const char* kClassName = "VavezaziNativeAdAdapter";

  // Keeps the ad, becomes its delegate and builds the properties.
  static std::shared_ptr<VavezaziNativeAdAdapter> initWithVVNativeAd(
      std::shared_ptr<VVNativeAd> nativeAd);
  explicit VavezaziNativeAdAdapter(std::shared_ptr<VVNativeAd> nativeAd);

  const platform::Value& properties() const override { return properties_; }
  std::optional<platform::URL> defaultActionURL() const override { return std::nullopt; }
  double requiredSecondsForImpression() const override { return 0.0; }
  bool enableThirdPartyImpressionTracking() const override { return true; }
  bool enableThirdPartyClickTracking() const override { return true; }
  void willAttachToView(const platform::ui::ViewPtr& view) override;
  void didDetachFromView(const platform::ui::ViewPtr& view) override;

  const std::shared_ptr<VVNativeAd>& vvNativeAd() const { return vvNativeAd_; }
  // The view the ad is drawn in and the controller its clicks present from.
  platform::ui::ViewPtr registeredView() const { return registeredView_.lock(); }
  std::shared_ptr<platform::ui::ViewController> registeredController() const {
    return registeredController_.lock();
  }

  // The properties of a loaded ad.
  static platform::Value propertiesOfAd(VVNativeAd& ad);

  // From the ad.
  void nativeAdWillLogImpression(VVNativeAd& ad) override;
  void nativeAdDidClick(VVNativeAd& ad) override;

 private:
  platform::Value properties_;
  std::shared_ptr<VVNativeAd> vvNativeAd_;
  std::weak_ptr<platform::ui::View> registeredView_;
  std::weak_ptr<platform::ui::ViewController> registeredController_;
};
