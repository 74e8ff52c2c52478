#pragma once

#include <memory>
#include <string>

namespace platform {

class MPBannerCustomEvent;
class MPInterstitialCustomEvent;
class MPNativeCustomEvent;

// Makes the framework's objects. Custom events are made by class name through
// platform::ClassRegistry, registered with the event kind as their base; a name that is not
// registered for that kind gives null. Thread-safe.
class MPInstanceProvider {
 public:
  static MPInstanceProvider& sharedProvider();

  std::shared_ptr<MPBannerCustomEvent> buildBannerCustomEventFromCustomClass(
      const std::string& className) const;
  std::shared_ptr<MPInterstitialCustomEvent> buildInterstitialCustomEventFromCustomClass(
      const std::string& className) const;
  std::shared_ptr<MPNativeCustomEvent> buildNativeCustomEventFromCustomClass(
      const std::string& className) const;
};

}  // namespace platform
