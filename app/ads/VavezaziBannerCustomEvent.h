#pragma once

#include <memory>

#include "ads/display/public/VVAdView.h"
#include "platform/mediation/MPBannerCustomEvent.h"

// The network's banner for the mediation framework: maps the requested size to one of the
// network's banner sizes, loads a VVAdView for the "placement_id" of the ad unit's info, and
// reports its load, failure and clicks (impressions and clicks are counted by the event, not the
// framework). Made with make_shared. Main thread.
class VavezaziBannerCustomEvent : public platform::MPBannerCustomEvent,
                                  public VVAdViewDelegate,
                                  public std::enable_shared_from_this<VavezaziBannerCustomEvent> {
 public:
  static constexpr const char* kClassName = "VavezaziBannerCustomEvent";
  ~VavezaziBannerCustomEvent() override;

  void requestAdWithSize(platform::ui::Size size, const platform::Value& customEventInfo) override;
  bool enableAutomaticImpressionAndClickTracking() const override { return false; }

  const std::shared_ptr<VVAdView>& vvAdView() const { return vvAdView_; }
  void setVVAdView(std::shared_ptr<VVAdView> adView) { vvAdView_ = std::move(adView); }

  // The network's size for a requested size, or nullopt when the network has none.
  static std::optional<VVAdSize> networkSizeForRequestedSize(platform::ui::Size size);

  // From the banner.
  void adViewDidLoad(VVAdView& adView) override;
  void adViewDidFailWithError(VVAdView& adView, const platform::Error& error) override;
  void adViewDidClick(VVAdView& adView) override;
  void adViewDidFinishHandlingClick(VVAdView& adView) override;
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override;

 private:
  void fail();

  std::shared_ptr<VVAdView> vvAdView_;
};
