/*
 * Wraps an internal interstitial controller and passes its events on to the adapter's delegate. A
 * load makes a new controller and listens to it before loading, and a later start shows that same
 * controller. Each event looks the delegate up again, so one that arrives when there is no
 * delegate is dropped.
 */
#include "ads/display/adapters/VVANInterstitialAdAdapter.h"

#include "ads/core/VVAdError.h"
#include "ads/display/adapters/VVANAdapterSupport.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"

void VVANInterstitialAdAdapter::loadAdData(const platform::Value& data, VVAdSize /*size*/,
                                           std::int32_t /*orientation*/,
                                           const std::optional<std::string>& placementID,
                                           std::int32_t minViewability) {
  // Every load replaces the controller, and a missing placement ID becomes an empty string.
  target_ = VVInterstitialAdInternal::make(placementID.value_or(""), data, minViewability);
  // Set before loadAd(), so an answer given during that call still finds its listener.
  target_->setDelegate(vvan::listenerOf<VVANInterstitialAdAdapter, VVInterstitialAdDelegate>(*this));
  // Data the controller rejects is answered here, and loadAd() is not reached.
  if (!target_->isAdValid()) {
    if (auto d = delegate()) d->adapterDidFailWithError(*this, VVAdError::getNSError(vvan::kNoFill));
    return;
  }
  target_->loadAd();
}

bool VVANInterstitialAdAdapter::startAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  // Before the first load there is no controller, so the answer is false.
  return target_ && target_->showAdFromRootViewController(rootViewController);
}

void VVANInterstitialAdAdapter::interstitialAdDidClick(VVInterstitialAd& /*ad*/) {
  if (auto d = delegate()) d->adapterDidClick(*this, std::nullopt, false);
}

void VVANInterstitialAdAdapter::interstitialAdWillClose(VVInterstitialAd& /*ad*/) {
  // The two unload callbacks are optional for a delegate, so it is asked before each of them.
  if (auto d = delegate(); d && d->respondsToAdapterWillUnload()) d->adapterWillUnload(*this);
}

void VVANInterstitialAdAdapter::interstitialAdDidClose(VVInterstitialAd& /*ad*/) {
  if (auto d = delegate(); d && d->respondsToAdapterDidUnload()) d->adapterDidUnload(*this);
}

void VVANInterstitialAdAdapter::interstitialAdDidLoad(VVInterstitialAd& /*ad*/) {
  if (auto d = delegate()) d->adapterDidLoad(*this);
}

void VVANInterstitialAdAdapter::interstitialAdDidFailWithError(VVInterstitialAd& /*ad*/,
                                                               const platform::Error& error) {
  if (auto d = delegate()) d->adapterDidFailWithError(*this, error);
}

void VVANInterstitialAdAdapter::interstitialAdWillLogImpression(VVInterstitialAd& /*ad*/) {
  if (auto d = delegate()) d->adapterWillLogImpression(*this);
}
