#pragma once

#include <memory>
#include <string>

#include "ads/display/controllers/VVDisplayAdController.h"
#include "platform/ui/ViewController.h"

class VVInterstitialAd;

// What an interstitial tells the application. Every call is optional.
class VVInterstitialAdDelegate {
 public:
  virtual ~VVInterstitialAdDelegate() = default;
  virtual void interstitialAdDidClick(VVInterstitialAd& /*ad*/) {}
  virtual void interstitialAdDidClose(VVInterstitialAd& /*ad*/) {}
  virtual void interstitialAdWillClose(VVInterstitialAd& /*ad*/) {}
  virtual void interstitialAdDidLoad(VVInterstitialAd& /*ad*/) {}
  virtual void interstitialAdDidFailWithError(VVInterstitialAd& /*ad*/,
                                              const platform::Error& /*error*/) {}
  virtual void interstitialAdWillLogImpression(VVInterstitialAd& /*ad*/) {}
};

// The public full-screen ad: loaded for a placement, checked, shown once from a controller of
// the application's. It never reloads itself. Main thread.
class VVInterstitialAd : public platform::ui::ViewController, public VVDisplayAdControllerDelegate {
 public:
  // No check of the id is made; the empty id by default.
  explicit VVInterstitialAd(std::string placementID = "");

  // The first call sets the placement up and loads it; each later one loads it again.
  void loadAd();
  // Loaded, and no error since.
  bool isAdValid() const { return initialized_ && ready_; }
  // Presents the ad; false when it cannot (the delegate hears 2001 "Interstitial failed to
  // show"). A second call throws "InvalidOperationException" (also after a failed show).
  bool showAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController);

  // Landscape left and right while the preferred orientation is landscape, else portrait and
  // upside down.
  unsigned supportedInterfaceOrientations() const override;

  const std::string& placementID() const { return placementID_; }
  std::shared_ptr<VVInterstitialAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVInterstitialAdDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<VVDisplayAdController>& adController() const { return adController_; }
  bool isInitialized() const { return initialized_; }
  bool isReady() const { return ready_; }
  unsigned showCount() const { return showCount_; }
  unsigned maxShowCount() const { return maxShowCount_; }

  // From the controller.
  void onAdLoaded() override;
  void onAdStopped() override;
  void onAdError(const platform::Error& error) override;
  void onAdViewPresented(const platform::ui::ViewPtr& view) override;
  void onAdImpression() override;
  void onAdClickThruWithURL(const std::optional<platform::URL>& url, bool playerHandles) override;
  void onAdUserClose() override;

 private:
  std::string placementID_;
  std::weak_ptr<VVInterstitialAdDelegate> delegate_;
  unsigned maxShowCount_ = 1;
  std::shared_ptr<VVDisplayAdController> adController_ = std::make_shared<VVDisplayAdController>();
  bool initialized_ = false;
  bool ready_ = false;
  unsigned showCount_ = 0;
};
