#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPInterstitialCustomEvent.h"

namespace platform {

class MPInterstitialAdController;

// What an interstitial ad unit tells the app. Every call is optional.
class MPInterstitialAdControllerDelegate {
 public:
  virtual ~MPInterstitialAdControllerDelegate() = default;
  virtual void interstitialDidLoadAd(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialDidFailToLoadAd(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialWillAppear(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialDidAppear(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialWillDisappear(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialDidDisappear(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialDidExpire(MPInterstitialAdController& /*interstitial*/) {}
  virtual void interstitialDidReceiveTapEvent(MPInterstitialAdController& /*interstitial*/) {}
};

// An interstitial ad unit. Each load walks the unit's networks in order, making a new custom
// event for each, until one loads; a loaded interstitial is shown once. A unit the bundle does
// not configure fails every load. Main thread.
class MPInterstitialAdController : public MPInterstitialCustomEventDelegate,
                                   public std::enable_shared_from_this<MPInterstitialAdController> {
 public:
  static std::shared_ptr<MPInterstitialAdController> interstitialAdControllerForAdUnitId(
      const std::string& adUnitId);
  explicit MPInterstitialAdController(std::string adUnitId) : adUnitId_(std::move(adUnitId)) {}
  ~MPInterstitialAdController() override;

  const std::string& adUnitId() const { return adUnitId_; }
  std::shared_ptr<MPInterstitialAdControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPInterstitialAdControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Starts a load unless one is running or an ad waits to be shown.
  void loadAd();
  // Ends a load on its way: the network's event is let go (what it had asked for with it) and the
  // delegate hears nothing more of it. A loaded ad stays.
  void stopLoading();
  // A loaded ad waits to be shown.
  bool ready() const { return ready_; }
  // A load is on its way.
  bool loading() const { return loading_; }
  // Shows the loaded ad from the controller; without one, logs and does nothing.
  void showFromViewController(const std::shared_ptr<ui::ViewController>& controller);
  // The event of the current (or last) load.
  const std::shared_ptr<MPInterstitialCustomEvent>& customEvent() const { return customEvent_; }

  // From the custom event.
  void interstitialCustomEventDidLoadAd(MPInterstitialCustomEvent& event,
                                        const std::shared_ptr<void>& ad) override;
  void interstitialCustomEventDidFailToLoadAdWithError(MPInterstitialCustomEvent& event,
                                                       const OptionalError& error) override;
  void interstitialCustomEventDidExpire(MPInterstitialCustomEvent& event) override;
  void interstitialCustomEventWillAppear(MPInterstitialCustomEvent& event) override;
  void interstitialCustomEventDidAppear(MPInterstitialCustomEvent& event) override;
  void interstitialCustomEventWillDisappear(MPInterstitialCustomEvent& event) override;
  void interstitialCustomEventDidDisappear(MPInterstitialCustomEvent& event) override;
  void interstitialCustomEventDidReceiveTapEvent(MPInterstitialCustomEvent& event) override;

 private:
  void requestNextNetwork();
  bool isCurrent(const MPInterstitialCustomEvent& event) const {
    return customEvent_.get() == &event;
  }
  template <class Call>
  void tellDelegate(Call call) {
    if (auto d = delegate()) call(*d, *this);
  }

  std::string adUnitId_;
  std::weak_ptr<MPInterstitialAdControllerDelegate> delegate_;
  std::shared_ptr<MPInterstitialCustomEvent> customEvent_;
  std::string customEventClass_;
  std::optional<MPCustomEventWaterfall> waterfall_;
  bool loading_ = false;
  bool ready_ = false;
};

}  // namespace platform
