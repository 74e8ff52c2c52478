#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPBannerCustomEvent.h"
#include "platform/ui/View.h"

namespace platform {

class MPAdView;

// The size of a standard phone banner.
inline constexpr ui::Size kMPBannerSize{320, 50};

// What a banner ad unit tells the app.
class MPAdViewDelegate {
 public:
  virtual ~MPAdViewDelegate() = default;
  // The controller the ad presents what it opens from.
  virtual std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() = 0;
  virtual void adViewDidLoadAd(MPAdView& /*view*/) {}
  virtual void adViewDidFailToLoadAd(MPAdView& /*view*/) {}
  virtual void willPresentModalViewForAd(MPAdView& /*view*/) {}
  virtual void didDismissModalViewForAd(MPAdView& /*view*/) {}
};

// A banner ad unit: a view that shows the ad its networks load. Each load walks the unit's
// networks in order, making a new custom event for each, until one loads; the loaded ad view
// replaces the one shown. Made with make_shared. Main thread.
class MPAdView : public ui::View, public MPBannerCustomEventDelegate {
 public:
  MPAdView(std::string adUnitId, ui::Size size);
  ~MPAdView() override;

  const std::string& adUnitId() const { return adUnitId_; }
  std::shared_ptr<MPAdViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPAdViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Starts a load unless one is running.
  void loadAd();
  // The size the ad asked for (the view's size until an ad is shown).
  ui::Size adContentViewSize() const;
  // The event of the current (or last) load; the ad view shown.
  const std::shared_ptr<MPBannerCustomEvent>& customEvent() const { return customEvent_; }
  ui::ViewPtr adContentView() const { return content_; }
  int impressionCount() const { return impressions_; }
  int clickCount() const { return clicks_; }

  // From the custom event.
  std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() override;
  void bannerCustomEventDidLoadAd(MPBannerCustomEvent& event, const ui::ViewPtr& ad) override;
  void bannerCustomEventDidFailToLoadAdWithError(MPBannerCustomEvent& event,
                                                 const OptionalError& error) override;
  void bannerCustomEventWillBeginAction(MPBannerCustomEvent& event) override;
  void bannerCustomEventDidFinishAction(MPBannerCustomEvent& event) override;
  void trackImpression() override;
  void trackClick() override;

 private:
  void requestNextNetwork();

  std::string adUnitId_;
  ui::Size size_;
  std::weak_ptr<MPAdViewDelegate> delegate_;
  std::shared_ptr<MPBannerCustomEvent> customEvent_;
  std::optional<MPCustomEventWaterfall> waterfall_;
  ui::ViewPtr content_;
  bool loading_ = false;
  int impressions_ = 0;
  int clicks_ = 0;
};

}  // namespace platform
