/*
 * Drives one native ad request along its ad unit's waterfall. Starting builds the waterfall, and
 * requestNextNetwork makes the next buildable event the current one; its answer comes back through
 * the delegate methods, which either finish with the ad or move on with the error. Both ends go
 * through finish, which lets go of the self-reference before calling the handler.
 */
#include "platform/mediation/MPNativeAdRequest.h"

#include "platform/mediation/MPInstanceProvider.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPNativeAdConstants.h"

namespace platform {

std::shared_ptr<MPNativeAdRequest> MPNativeAdRequest::requestWithAdUnitIdentifier(
    const std::string& adUnitID,
    std::vector<MPNativeAdRendererConfiguration> rendererConfigurations) {
  return std::make_shared<MPNativeAdRequest>(adUnitID, std::move(rendererConfigurations));
}

MPNativeAdRequest::~MPNativeAdRequest() {
  if (customEvent_) customEvent_->setDelegate({});
}

void MPNativeAdRequest::startWithCompletionHandler(Handler handler) {
  handler_ = std::move(handler);
  waterfall_ = MPCustomEventWaterfall::forLoad(adUnitID_, "native");
  if (!waterfall_) {
    finish(nullptr,
           Error::withDescription(kMPNativeAdErrorDomain, MPNativeAdErrorAdUnitNotConfigured,
                                  "The ad unit " + adUnitID_ + " is not configured"));
    return;
  }
  // Set before the first network is asked, since an event may answer within that very call and
  // finish must find the reference to clear.
  self_ = shared_from_this();
  requestNextNetwork(std::nullopt);
}

void MPNativeAdRequest::requestNextNetwork(OptionalError lastError) {
  // Detach the previous event first, so that a late answer from it no longer arrives here.
  if (customEvent_) customEvent_->setDelegate({});
  customEvent_.reset();
  while (const MPCustomEventEntry* entry = waterfall_->next()) {
    auto event = MPInstanceProvider::sharedProvider().buildNativeCustomEventFromCustomClass(
        entry->className);
    if (!event) {
      MPLogError("No native custom event of class " + entry->className);
      // A skipped class leaves lastError alone: if the first network failed and the second cannot
      // be built, the handler gets the first one's error.
      continue;
    }
    customEvent_ = event;
    event->setDelegate(weak_from_this());
    event->requestAdWithCustomEventInfo(entry->info);
    return;
  }
  finish(nullptr, lastError ? *lastError : MPNativeAdNSErrorForNoInventory());
}

void MPNativeAdRequest::nativeCustomEventDidLoadAd(MPNativeCustomEvent& event,
                                                   const std::shared_ptr<MPNativeAd>& ad) {
  // Answers count only from the current event; one already replaced is ignored.
  if (customEvent_.get() != &event || !handler_) return;
  finish(ad, std::nullopt);
}

void MPNativeAdRequest::nativeCustomEventDidFailToLoadAdWithError(MPNativeCustomEvent& event,
                                                                  const Error& error) {
  if (customEvent_.get() != &event || !handler_) return;
  // The failing event may be the one calling: keep it alive until it returns.
  auto failed = customEvent_;
  requestNextNetwork(error);
}

void MPNativeAdRequest::finish(const std::shared_ptr<MPNativeAd>& ad, const OptionalError& error) {
  // The request may go with its last holder: keep it for the call.
  auto self = shared_from_this();
  self_.reset();
  handler_(self, ad, error);
}

}  // namespace platform
