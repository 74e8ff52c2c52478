/*
 * Turns a candidate's data into an internal ad view and passes the view's events on to the
 * adapter's delegate. A load ends either at once with a no-fill error or later through the view's
 * load and failure callbacks. Events that arrive while there is no delegate are dropped.
 */
#include "ads/display/adapters/VVANBannerAdAdapter.h"

#include "ads/core/VVAdError.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/adapters/VVANAdapterSupport.h"
#include "ads/views/adapters/views/VVAdViewInternal.h"

void VVANBannerAdAdapter::loadAdData(const platform::Value& data, VVAdSize size,
                                     std::int32_t /*orientation*/,
                                     const std::optional<std::string>& /*placementID*/,
                                     std::int32_t minViewability) {
  auto view = VVAdViewInternal::make(data, minViewability, size, VVAdUtility::topViewController());
  setAdView(view);
  // Set before loadAd() so that no event of the load is missed. It needs an adapter owned by a
  // shared_ptr, as shared_from_this() throws otherwise.
  view->setDelegate(vvan::listenerOf<VVANBannerAdAdapter, VVAdViewDelegate>(*this));
  if (!view->isAdValid()) {
    if (auto d = delegate()) d->adapterDidFailWithError(*this, VVAdError::getNSError(vvan::kNoFill));
    return;
  }
  view->loadAd();
}

std::shared_ptr<VVAdViewInternal> VVANBannerAdAdapter::internalView() const {
  // The unchecked cast relies on loadAdData() being what sets the ad view; before a load, null
  // stays null.
  return std::static_pointer_cast<VVAdViewInternal>(adView());
}

void VVANBannerAdAdapter::adViewDidClick(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->adapterDidClick(*this, std::nullopt, false);
}

void VVANBannerAdAdapter::adViewDidFinishHandlingClick(VVAdView& /*adView*/) {
  if (auto d = delegate(); d && d->respondsToAdapterDidFinishHandlingClick()) {
    d->adapterDidFinishHandlingClick(*this);
  }
}

void VVANBannerAdAdapter::adViewDidLoad(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->adapterDidLoad(*this);
}

void VVANBannerAdAdapter::adViewDidFailWithError(VVAdView& /*adView*/,
                                                 const platform::Error& error) {
  if (auto d = delegate()) d->adapterDidFailWithError(*this, error);
}

void VVANBannerAdAdapter::adViewWillLogImpression(VVAdView& /*adView*/) {
  if (auto d = delegate()) d->adapterWillLogImpression(*this);
}

