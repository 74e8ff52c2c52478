#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform {

class MPNativeAd;
class MPNativeCustomEvent;

// What a native custom event tells the framework. Main thread.
class MPNativeCustomEventDelegate {
 public:
  virtual ~MPNativeCustomEventDelegate() = default;
  virtual void nativeCustomEventDidLoadAd(MPNativeCustomEvent& event,
                                          const std::shared_ptr<MPNativeAd>& ad) = 0;
  virtual void nativeCustomEventDidFailToLoadAdWithError(MPNativeCustomEvent& event,
                                                         const Error& error) = 0;
};

// A network's native ad, made by class name for each native request of an ad unit.
class MPNativeCustomEvent {
 public:
  using PrecacheCompletion = Completion<const std::vector<Error>&>;

  virtual ~MPNativeCustomEvent() = default;
  virtual void requestAdWithCustomEventInfo(const Value& customEventInfo) = 0;

  // Loads the pictures into the shared image loader's caches; the completion is called once,
  // on the main queue, after every URL has answered, with the errors of those that failed (at
  // once when there are no URLs). Main thread.
  void precacheImagesWithURLs(const std::vector<URL>& imageURLs, PrecacheCompletion completion);

  std::shared_ptr<MPNativeCustomEventDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPNativeCustomEventDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  std::weak_ptr<MPNativeCustomEventDelegate> delegate_;
};

}  // namespace platform
