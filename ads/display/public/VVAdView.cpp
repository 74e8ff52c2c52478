/*
 * Hosts a banner ad: it sizes itself for the requested ad size, hands loading to its display ad
 * controller and shows the view that comes back. loadAd starts the controller, onAdLoaded answers
 * with startAd, and onAdViewPresented swaps the new view in and tells the delegate. The ad view is
 * held only weakly here, so its place among the subviews is what this class relies on to keep it.
 */
#include "ads/display/public/VVAdView.h"

#include <algorithm>
#include <typeinfo>

#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/VVAdDisplayTypes.h"

VVAdView::VVAdView(const std::optional<std::string>& placementID, VVAdSize adSize,
                   const std::shared_ptr<platform::ui::ViewController>& rootViewController)
    : View(platform::ui::Rect{}) {
  if (!placementID) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException", "placementID cannot be nil");
  }
  placementID_ = placementID;
  adSize_ = adSize;
  rootViewController_ = rootViewController;
  setClipsToBounds(true);
  setBackgroundColor(platform::ui::Color::clearColor());
  updateInitialAdViewSize(adSize);
}

VVAdView::VVAdView(const platform::ui::Rect& /*frame*/)
    : VVAdView(std::string(), VVAdSizeFlexibleBanner50, VVAdUtility::topViewController()) {}

void VVAdView::loadAd() {
  if (!initialized_) {
    // Done here and not in the constructor, because shared_from_this needs the banner to be owned
    // by a shared_ptr already. It comes before initAd so that the controller's calls have a
    // receiver.
    adController_->setDelegate(std::weak_ptr<VVDisplayAdControllerDelegate>(
        std::static_pointer_cast<VVAdView>(shared_from_this())));
    adController_->initAd(placementID_, VVAdPlacementTypeBanner, adSize_);
  } else {
    adController_->refresh();
  }
  initialized_ = true;
}

void VVAdView::disableAutoRefresh() { adController_->disableAutoRefresh(); }

void VVAdView::setFrame(const platform::ui::Rect& frame) {
  View::setFrame(frame);
  // Only a plain VVAdView stretches the ad view to its bounds; a subclass has to lay it out
  // itself.
  if (typeid(*this) != typeid(VVAdView)) return;
  if (auto view = adView()) view->setFrame(bounds());
}

void VVAdView::setBounds(const platform::ui::Rect& bounds) {
  View::setBounds(bounds);
  if (typeid(*this) != typeid(VVAdView)) return;
  if (auto view = adView()) view->setFrame(bounds);
}

void VVAdView::updateInitialAdViewSize(VVAdSize adSize) {
  const bool flexible = VVAdUtility::isAdSizeType(adSize, VVAdSizeFlexibleBanner50) ||
                        VVAdUtility::isAdSizeType(adSize, VVAdSizeFlexibleBanner90);
  const VVAdCGSize screen = VVScreen::sizeInOrientation();
  actualAdSize_ = VVAdUtility::sizeThatFits(screen, flexible, adSize.size);
  // The flexible rectangle is not flexible to the request, but its frame takes the width.
  if (VVAdUtility::isAdSizeType(adSize, VVAdSizeFlexibleRectangle250)) {
    // A 375-point screen gives 375, a 300-point one gives 320.
    actualAdSize_.width = std::max(screen.width, 320.0f);
  }
  // The base setter is called directly, so the override above does not run; the origin is kept.
  View::setFrame({frame().origin, {actualAdSize_.width, actualAdSize_.height}});
}

void VVAdView::clearSubviews() {
  // Takes out all subviews, also one the application added.
  for (const auto& view : subviews()) view->removeFromSuperview();
}

void VVAdView::onAdLoaded() {
  VVAdLog(5, "onAdLoaded");
  adController_->startAd();
}

void VVAdView::onAdViewPresented(const platform::ui::ViewPtr& view) {
  VVAdLog(5, "onAdViewPresented:");
  clearSubviews();
  adView_ = view;
  if (view) {
    // With empty bounds the ad view keeps the size it came with.
    if (bounds() != platform::ui::Rect{}) view->setFrame(bounds());
    addSubview(view);
  }
  if (auto d = delegate()) d->adViewDidLoad(*this);
}

void VVAdView::onAdStopped() {
  VVAdLog(5, "onAdStopped");
  // The local pointer keeps the view alive while it leaves its parent; the reset then makes
  // isAdValid false.
  if (auto view = adView()) view->removeFromSuperview();
  adView_.reset();
}

void VVAdView::onAdError(const platform::Error& error) {
  VVAdLog(5, "onAdError:");
  // An ad view already in place stays.
  if (auto d = delegate()) d->adViewDidFailWithError(*this, error);
}

void VVAdView::onAdImpression() {
  VVAdLog(5, "onAdImpression");
  if (auto d = delegate()) d->adViewWillLogImpression(*this);
}

void VVAdView::onAdClickThruWithURL(const std::optional<platform::URL>& /*url*/,
                                    bool /*playerHandles*/) {
  VVAdLog(5, "onAdClickThruWithURL:playerHandles:");
  if (auto d = delegate()) d->adViewDidClick(*this);
}

void VVAdView::onAdUserClose() {
  VVAdLog(5, "onAdUserClose");
  if (auto d = delegate()) d->adViewDidFinishHandlingClick(*this);
}
