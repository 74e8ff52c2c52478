#pragma once

#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Types.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

class MPBannerCustomEvent;

// What a banner custom event tells the framework. Main thread.
class MPBannerCustomEventDelegate {
 public:
  virtual ~MPBannerCustomEventDelegate() = default;
  virtual std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() = 0;
  virtual void bannerCustomEventDidLoadAd(MPBannerCustomEvent& event, const ui::ViewPtr& ad) = 0;
  // A null error: the network gave none.
  virtual void bannerCustomEventDidFailToLoadAdWithError(MPBannerCustomEvent& event,
                                                         const OptionalError& error) = 0;
  virtual void bannerCustomEventWillBeginAction(MPBannerCustomEvent& event) = 0;
  virtual void bannerCustomEventDidFinishAction(MPBannerCustomEvent& event) = 0;
  // Counts an impression or a click for an event that reports them itself.
  virtual void trackImpression() = 0;
  virtual void trackClick() = 0;
};

// A network's banner, made by class name for each load of a banner ad unit.
class MPBannerCustomEvent {
 public:
  virtual ~MPBannerCustomEvent() = default;
  // Loads an ad of the size with the ad unit's info for this network; the answer goes to the
  // delegate.
  virtual void requestAdWithSize(ui::Size size, const Value& customEventInfo) = 0;
  // true: the framework counts impressions and clicks itself; false: the event reports them
  // through trackImpression and trackClick.
  virtual bool enableAutomaticImpressionAndClickTracking() const { return true; }

  std::shared_ptr<MPBannerCustomEventDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPBannerCustomEventDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  std::weak_ptr<MPBannerCustomEventDelegate> delegate_;
};

}  // namespace platform
