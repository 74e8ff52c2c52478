#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ads/display/adapters/VVAdCommandProcessor.h"
#include "ads/display/public/VVInterstitialAd.h"
#include "ads/views/adapters/views/VVAdViewInternal.h"
#include "platform/foundation/Date.h"

namespace platform::ui {
class Window;
}

// The full-screen controller of one HTML interstitial: its view is an interstitial-sized
// internal ad view, whose events it passes to its VVInterstitialAdDelegate. Shown modally with
// the status bar hidden, in the ad's orientations; the impression is logged once the
// presentation finished. The ad's "close" dismisses it, restores the status bar and records one
// close bounceback. Made with make(). Main thread (the show is locked on the object).
class VVInterstitialAdInternal : public VVInterstitialAd,
                                 public VVAdSecondaryInterstitial,
                                 public VVAdViewInternalDelegate,
                                 public VVAdViewDelegate {
 public:
  // For an ad candidate's data.
  static std::shared_ptr<VVInterstitialAdInternal> make(const std::string& placementID,
                                                        const platform::Value& adData,
                                                        std::int32_t minViewability);
  // Without ad data: the secondary interstitial, given markup later.
  static std::shared_ptr<VVInterstitialAdInternal> make();
  // The secondary interstitial of a banner's "show_interstitial": it shows the banner's ad (a
  // copy without the impression report, which the banner sent already).
  static std::shared_ptr<VVAdSecondaryInterstitial> secondaryInterstitialForModel(
      const std::shared_ptr<VVHTMLAdDataModel>& model);
  VVInterstitialAdInternal() = default;
  ~VVInterstitialAdInternal() override;

  bool isAdValid() const { return adView_->isAdValid(); }
  void loadAd() { adView_->loadAd(); }
  void loadAdFromMarkup(const std::optional<std::string>& markup,
                        const std::optional<std::string>& activationCommand,
                        std::int32_t orientation) override;
  // Presents the controller; false when the ad is not valid, a presentation is under way or the
  // root cannot present it (it presents already), which leaves the ad ready for a later show.
  // Throws "NSInvalidArgumentException" ("rootViewController cannot be nil") without a root.
  bool showAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController) override;
  bool showAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController, bool animated);
  void setDelegate(std::weak_ptr<VVInterstitialAdDelegate> delegate) override {
    VVInterstitialAd::setDelegate(std::move(delegate));
  }

  bool prefersStatusBarHidden() const override { return true; }
  // Both landscapes (24) for a landscape ad, else portrait and upside down (6).
  unsigned supportedInterfaceOrientations() const override;
  platform::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The screen's bounds in the current orientation, whatever the window.
  static platform::ui::Rect frameForPresentationInWindow(platform::ui::Window* window);

  // From the ad view.
  void adViewDidLoad(VVAdView& adView) override;
  void adViewDidClick(VVAdView& adView) override;
  void adViewWillLogImpression(VVAdView& adView) override;
  void adViewDidFailWithError(VVAdView& adView, const platform::Error& error) override;
  void adViewWillClose(VVAdViewInternal& adView) override;
  // Tells the delegate, restores the status bar and dismisses the controller.
  void exitInterstitial();

  const std::shared_ptr<VVAdViewInternal>& adView() const { return adView_; }
  const std::string& placementID() const { return placementID_; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  const std::optional<platform::Date>& interstitialOpenedTime() const {
    return interstitialOpenedTime_;
  }

 private:
  void setUp(const platform::Value& adData, std::int32_t minViewability);

  bool statusBarHidden_ = false;
  std::string placementID_;
  std::optional<platform::Date> interstitialOpenedTime_;
  std::shared_ptr<VVAdViewInternal> adView_;
  std::recursive_mutex showMutex_;
};
