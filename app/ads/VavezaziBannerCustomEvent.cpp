/*
 * Turns a banner request from the mediation framework into a VVAdView load and passes the view's
 * callbacks back to the framework's delegate. A request checks the size, then the placement id,
 * then builds, sizes and loads the view; a failed check is reported at once, without an error
 * object. Later results arrive through the adView callbacks, which do nothing beyond logging when
 * the delegate is gone.
 */
#include "app/ads/VavezaziBannerCustomEvent.h"

#include "app/ads/VavezaziAdBuilders.h"
#include "platform/mediation/MPInstanceProvider.h"
#include "platform/mediation/MPLogging.h"

using platform::MPLogError;
using platform::MPLogInfo;

VavezaziBannerCustomEvent::~VavezaziBannerCustomEvent() {
  // The view can outlive this event, since adViewDidLoad() hands shared ownership of it to the
  // framework.
  if (vvAdView_) vvAdView_->setDelegate({});
}

std::optional<VVAdSize> VavezaziBannerCustomEvent::networkSizeForRequestedSize(
    platform::ui::Size size) {
  // Compared exactly; the first match wins.
  if (size.width == 320 && size.height == 50) return VVAdSizeBanner320x50;
  // A height of 250 is accepted only with width -1, so 300x250 is refused. For heights 90 and 50
  // the width does not matter: 728x90 gives the flexible 90 banner and 100x50 the flexible 50 one.
  // The 320x50 test has to stay first, or the height 50 rule would take it.
  if (size.width == -1 && size.height == 250) return VVAdSizeFlexibleRectangle250;
  if (size.height == 90) return VVAdSizeFlexibleBanner90;
  if (size.height == 50) return VVAdSizeFlexibleBanner50;
  return std::nullopt;
}

void VavezaziBannerCustomEvent::requestAdWithSize(platform::ui::Size size,
                                                  const platform::Value& customEventInfo) {
  const std::optional<VVAdSize> networkSize = networkSizeForRequestedSize(size);
  if (!networkSize) {
    MPLogError("Invalid size for Vavezazi banner ad");
    fail();
    return;
  }
  const std::string* placementID = customEventInfo["placement_id"].string();
  if (!placementID) {
    MPLogError("Placement ID is required for Vavezazi banner ad");
    fail();
    return;
  }
  MPLogInfo("Requesting Vavezazi banner ad");
  auto d = delegate();
  // weak_from_this() yields a usable delegate only if a shared_ptr owns this event, hence the need
  // for make_shared.
  vvAdView_ = buildVVAdViewWithPlacementID(
      platform::MPInstanceProvider::sharedProvider(), *placementID, *networkSize,
      d ? d->viewControllerForPresentingModalView() : nullptr, weak_from_this());
  if (!vvAdView_) {
    fail();
    return;
  }
  // The view keeps its origin but takes the size the framework asked for, not the network's
  // constant, and has it before loading starts.
  vvAdView_->setFrame(platform::ui::Rect{vvAdView_->frame().origin, size});
  vvAdView_->loadAd();
}

void VavezaziBannerCustomEvent::fail() {
  if (auto d = delegate()) d->bannerCustomEventDidFailToLoadAdWithError(*this, std::nullopt);
}

void VavezaziBannerCustomEvent::adViewDidLoad(VVAdView& adView) {
  MPLogInfo("Vavezazi banner ad did load");
  auto d = delegate();
  if (!d) return;
  // Automatic tracking is off, so the impression is counted here, before the load is reported.
  // Clicks are counted the same way in adViewDidClick().
  d->trackImpression();
  d->bannerCustomEventDidLoadAd(*this, adView.shared_from_this());
}

void VavezaziBannerCustomEvent::adViewDidFailWithError(VVAdView&, const platform::Error& error) {
  MPLogInfo("Vavezazi banner failed to load with error: " + error.localizedDescription());
  if (auto d = delegate()) d->bannerCustomEventDidFailToLoadAdWithError(*this, error);
}

void VavezaziBannerCustomEvent::adViewDidClick(VVAdView&) {
  MPLogInfo("Vavezazi banner ad was clicked");
  auto d = delegate();
  if (!d) return;
  d->trackClick();
  d->bannerCustomEventWillBeginAction(*this);
}

void VavezaziBannerCustomEvent::adViewDidFinishHandlingClick(VVAdView&) {
  MPLogInfo("Vavezazi banner ad did finish handling click");
  if (auto d = delegate()) d->bannerCustomEventDidFinishAction(*this);
}

std::shared_ptr<platform::ui::ViewController>
VavezaziBannerCustomEvent::viewControllerForPresentingModalView() {
  auto d = delegate();
  return d ? d->viewControllerForPresentingModalView() : nullptr;
}
