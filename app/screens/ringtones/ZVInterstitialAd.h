#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {
class ViewController;
}

// A full-screen ad the my-ringtones screen loads and shows as soon as it has loaded. The ad SDK
// provides it through the installed factory; without one no ad is requested.
class ZVInterstitialAd {
 public:
  virtual ~ZVInterstitialAd() = default;
  virtual void loadAd() = 0;
  virtual bool isReady() const = 0;
  virtual void showFromViewController(platform::ui::ViewController& controller) = 0;

  // Makes the ad of an ad unit; `didLoad` runs on the main thread once it has loaded.
  using Factory = std::function<std::shared_ptr<ZVInterstitialAd>(const std::string& adUnitID,
                                                                  std::function<void()> didLoad)>;
  // nullptr removes the factory.
  static void setFactory(Factory factory);
  // A new ad, or null without a factory.
  static std::shared_ptr<ZVInterstitialAd> interstitialAdControllerForAdUnitId(
      const std::string& adUnitID, std::function<void()> didLoad);
};
