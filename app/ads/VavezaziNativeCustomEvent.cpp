/*
 * Loads a native ad and hands it to the framework only after its pictures have been fetched. The
 * request makes this event the ad's delegate; on load the adapter takes over that role, and the
 * wrapped ad waits for the image cache. Failures from the ID check, the network and the image
 * download all leave through fail().
 */
#include "app/ads/VavezaziNativeCustomEvent.h"

#include "app/ads/VavezaziNativeAdAdapter.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPNativeAdConstants.h"

namespace {
// The network's "No fill".
constexpr std::int64_t kVavezaziNoFillErrorCode = 1001;
}  // namespace

void VavezaziNativeCustomEvent::requestAdWithCustomEventInfo(
    const platform::Value& customEventInfo) {
  const std::string* placementID = customEventInfo["placement_id"].string();
  if (!placementID) {
    fail(platform::MPNativeAdNSErrorForInvalidAdServerResponse("Invalid Vavezazi placement ID"));
    return;
  }
  // Kept in the member so that the ad outlives this call while it loads.
  vvNativeAd_ = std::make_shared<VVNativeAd>(*placementID);
  vvNativeAd_->setDelegate(weak_from_this());
  vvNativeAd_->loadAd();
}

void VavezaziNativeCustomEvent::nativeAdDidLoad(VVNativeAd& ad) {
  // From here on the ad calls the adapter, not this event.
  auto adapter = VavezaziNativeAdAdapter::initWithVVNativeAd(ad.shared_from_this());
  auto nativeAd = platform::MPNativeAd::initWithAdAdapter(adapter);
  std::vector<platform::URL> imageURLs;
  for (const auto& image : {ad.icon(), ad.coverImage()}) {
    // A picture without a URL is skipped, so the list may be empty.
    if (image && image->url()) imageURLs.push_back(*image->url());
  }
  // The callback holds the event weakly and the wrapped ad strongly: the ad survives the wait, but
  // if the event is gone the result is dropped.
  std::weak_ptr<VavezaziNativeCustomEvent> weak = weak_from_this();
  precacheImagesWithURLs(imageURLs, [weak, nativeAd](const std::vector<platform::Error>& errors) {
    auto self = weak.lock();
    if (!self) return;
    // One failed picture fails the whole load, even if the other was cached.
    if (!errors.empty()) {
      for (const platform::Error& error : errors) platform::MPLogDebug(error.toString());
      self->fail(platform::MPNativeAdNSErrorForImageDownloadFailure());
      return;
    }
    if (auto d = self->delegate()) d->nativeCustomEventDidLoadAd(*self, nativeAd);
  });
}

void VavezaziNativeCustomEvent::nativeAdDidFailWithError(VVNativeAd&,
                                                         const platform::Error& error) {
  // Code 1001 becomes "no inventory"; every other code becomes an invalid response, without the
  // network's own error.
  fail(error.code == kVavezaziNoFillErrorCode
           ? platform::MPNativeAdNSErrorForNoInventory()
           : platform::MPNativeAdNSErrorForInvalidAdServerResponse("Vavezazi ad load error"));
}

void VavezaziNativeCustomEvent::fail(const platform::Error& error) {
  if (auto d = delegate()) d->nativeCustomEventDidFailToLoadAdWithError(*this, error);
}
