/*
 * Presents a loaded native ad through the framework's adapter interface. The factory copies the
 * ad's content into a property map once and then makes the adapter the ad's delegate. Attaching
 * and detaching a view registers and unregisters it with the ad, while impressions and clicks come
 * back from the ad and go on to the framework's delegate.
 */
#include "app/ads/VavezaziNativeAdAdapter.h"

#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAdConstants.h"

namespace {

// An absent text leaves its key out of the map instead of storing an empty string.
void putText(platform::ValueMap& map, const char* key, const std::optional<std::string>& text) {
  if (text) map.set(key, *text);
}

void putImageURL(platform::ValueMap& map, const char* key,
                 const std::shared_ptr<VVAdImage>& image) {
  if (image && image->url()) map.set(key, image->url()->absoluteString());
}

}  // namespace

std::shared_ptr<VavezaziNativeAdAdapter> VavezaziNativeAdAdapter::initWithVVNativeAd(
    std::shared_ptr<VVNativeAd> nativeAd) {
  auto adapter = std::make_shared<VavezaziNativeAdAdapter>(std::move(nativeAd));
  // Done after make_shared because the constructor has no owning shared_ptr to hand out yet.
  adapter->vvNativeAd_->setDelegate(adapter);
  return adapter;
}

// properties_ is declared before vvNativeAd_, so the ad is read before the pointer is moved from.
// Swapping the two fields would dereference an empty pointer.
VavezaziNativeAdAdapter::VavezaziNativeAdAdapter(std::shared_ptr<VVNativeAd> nativeAd)
    : properties_(propertiesOfAd(*nativeAd)), vvNativeAd_(std::move(nativeAd)) {}

platform::Value VavezaziNativeAdAdapter::propertiesOfAd(VVNativeAd& ad) {
  platform::ValueMap map;
  const VVAdStarRating rating = ad.starRating();
  // A zero scale would divide by zero, so such an ad gets no rating key. Otherwise the value is
  // stretched to the framework's scale: 3 on a scale half as large becomes 6.
  if (rating.scale != 0) {
    map.set(platform::kAdStarRatingKey,
            static_cast<double>(static_cast<float>(
                rating.value * (platform::kUniversalStarRatingScale / rating.scale))));
  }
  putText(map, platform::kAdTitleKey, ad.title());
  putText(map, platform::kAdTextKey, ad.body());
  putText(map, platform::kAdCTATextKey, ad.callToAction());
  putImageURL(map, platform::kAdIconImageKey, ad.icon());
  putImageURL(map, platform::kAdMainImageKey, ad.coverImage());
  putText(map, "placementID", ad.placementID());
  putText(map, "socialContext", ad.socialContext());
  return platform::Value(std::move(map));
}

void VavezaziNativeAdAdapter::willAttachToView(const platform::ui::ViewPtr& view) {
  auto d = delegate();
  registeredView_ = view;
  // Without a delegate the ad is registered with a null controller. View and controller are held
  // weakly, so the adapter does not prolong their lives.
  registeredController_ = d ? d->viewControllerForPresentingModalView() : nullptr;
  vvNativeAd_->registerViewForInteraction(view, registeredController_.lock());
}

void VavezaziNativeAdAdapter::didDetachFromView(const platform::ui::ViewPtr&) {
  vvNativeAd_->unregisterView();
  registeredView_.reset();
  registeredController_.reset();
}

void VavezaziNativeAdAdapter::nativeAdWillLogImpression(VVNativeAd&) {
  auto d = delegate();
  // Both a missing delegate and one without this callback end in the warning below.
  if (d && d->respondsToNativeAdWillLogImpression()) {
    d->nativeAdWillLogImpression(*this);
    return;
  }
  platform::MPLogWarn(
      "Delegate does not implement impression tracking callback. Impressions likely not being "
      "tracked.");
}

void VavezaziNativeAdAdapter::nativeAdDidClick(VVNativeAd&) {
  auto d = delegate();
  if (d && d->respondsToNativeAdDidClick()) {
    d->nativeAdDidClick(*this);
    return;
  }
  platform::MPLogWarn(
      "Delegate does not implement click tracking callback. Clicks likely not being tracked.");
}
