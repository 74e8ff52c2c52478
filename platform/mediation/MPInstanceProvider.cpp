/*
 * Creates custom events from the class names in an ad unit's settings by asking the shared class
 * registry for the kind wanted.
 */
#include "platform/mediation/MPInstanceProvider.h"

#include "platform/app/ClassRegistry.h"
#include "platform/mediation/MPBannerCustomEvent.h"
#include "platform/mediation/MPInterstitialCustomEvent.h"
#include "platform/mediation/MPNativeCustomEvent.h"

namespace platform {

MPInstanceProvider& MPInstanceProvider::sharedProvider() {
  // Built on the first call; the language makes concurrent first callers wait for that one
  // initialization.
  static MPInstanceProvider provider;
  return provider;
}

std::shared_ptr<MPBannerCustomEvent> MPInstanceProvider::buildBannerCustomEventFromCustomClass(
    const std::string& className) const {
  // The banner view takes null as a network to skip and tries the next, as the interstitial
  // controller does.
  return ClassRegistry::shared().make<MPBannerCustomEvent>(className);
}

std::shared_ptr<MPInterstitialCustomEvent>
MPInstanceProvider::buildInterstitialCustomEventFromCustomClass(
    const std::string& className) const {
  return ClassRegistry::shared().make<MPInterstitialCustomEvent>(className);
}

std::shared_ptr<MPNativeCustomEvent> MPInstanceProvider::buildNativeCustomEventFromCustomClass(
    const std::string& className) const {
  return ClassRegistry::shared().make<MPNativeCustomEvent>(className);
}

}  // namespace platform
