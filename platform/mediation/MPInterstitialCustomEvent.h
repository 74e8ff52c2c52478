#pragma once

#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

class MPInterstitialCustomEvent;

// What an interstitial custom event tells the framework. Main thread.
class MPInterstitialCustomEventDelegate {
 public:
  virtual ~MPInterstitialCustomEventDelegate() = default;
  // `ad` is the network's own ad object, opaque to the framework.
  virtual void interstitialCustomEventDidLoadAd(MPInterstitialCustomEvent& event,
                                                const std::shared_ptr<void>& ad) = 0;
  // A null error: the network gave none.
  virtual void interstitialCustomEventDidFailToLoadAdWithError(MPInterstitialCustomEvent& event,
                                                               const OptionalError& error) = 0;
  virtual void interstitialCustomEventDidExpire(MPInterstitialCustomEvent& event) = 0;
  virtual void interstitialCustomEventWillAppear(MPInterstitialCustomEvent& event) = 0;
  virtual void interstitialCustomEventDidAppear(MPInterstitialCustomEvent& event) = 0;
  virtual void interstitialCustomEventWillDisappear(MPInterstitialCustomEvent& event) = 0;
  virtual void interstitialCustomEventDidDisappear(MPInterstitialCustomEvent& event) = 0;
  virtual void interstitialCustomEventDidReceiveTapEvent(MPInterstitialCustomEvent& event) = 0;
};

// A network's interstitial, made by class name for each load of an interstitial ad unit.
class MPInterstitialCustomEvent {
 public:
  virtual ~MPInterstitialCustomEvent() = default;
  virtual void requestInterstitialWithCustomEventInfo(const Value& customEventInfo) = 0;
  virtual void showInterstitialFromRootViewController(
      const std::shared_ptr<ui::ViewController>& rootViewController) = 0;

  std::shared_ptr<MPInterstitialCustomEventDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPInterstitialCustomEventDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  std::weak_ptr<MPInterstitialCustomEventDelegate> delegate_;
};

}  // namespace platform
