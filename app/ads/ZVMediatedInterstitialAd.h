#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/screens/ringtones/ZVInterstitialAd.h"
#include "platform/mediation/MPInterstitialAdController.h"

// The my-ringtones screen's interstitial over the mediation framework's interstitial controller
// for the ad unit. Main thread.
class ZVMediatedInterstitialAd : public ZVInterstitialAd,
                                 public platform::MPInterstitialAdControllerDelegate,
                                 public std::enable_shared_from_this<ZVMediatedInterstitialAd> {
 public:
  // The controller of the ad unit with the new ad as its delegate; `didLoad` runs each time it
  // has loaded.
  static std::shared_ptr<ZVMediatedInterstitialAd> make(const std::string& adUnitID,
                                                        std::function<void()> didLoad);
  ZVMediatedInterstitialAd(std::shared_ptr<platform::MPInterstitialAdController> controller,
                           std::function<void()> didLoad)
      : controller_(std::move(controller)), didLoad_(std::move(didLoad)) {}

  void loadAd() override { controller_->loadAd(); }
  bool isReady() const override { return controller_->ready(); }
  void showFromViewController(platform::ui::ViewController& controller) override;

  const std::shared_ptr<platform::MPInterstitialAdController>& controller() const {
    return controller_;
  }

  void interstitialDidLoadAd(platform::MPInterstitialAdController& interstitial) override;

 private:
  std::shared_ptr<platform::MPInterstitialAdController> controller_;
  std::function<void()> didLoad_;
};
