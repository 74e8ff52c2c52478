#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdSize.h"
#include "ads/display/controllers/VVDisplayAdController.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

class VVAdView;

// What a banner tells the application. Every call is optional.
class VVAdViewDelegate {
 public:
  virtual ~VVAdViewDelegate() = default;
  virtual void adViewDidClick(VVAdView& /*adView*/) {}
  virtual void adViewDidFinishHandlingClick(VVAdView& /*adView*/) {}
  // An ad view was put in place: at the first load and after every refresh.
  virtual void adViewDidLoad(VVAdView& /*adView*/) {}
  virtual void adViewDidFailWithError(VVAdView& /*adView*/, const platform::Error& /*error*/) {}
  virtual void adViewWillLogImpression(VVAdView& /*adView*/) {}
  // The controller that presents what the ad opens; none by default.
  virtual std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() {
    return nullptr;
  }
};

// The public ad sizes.
inline constexpr VVAdSize VVAdSizeBanner320x50{{320, 50}};
inline constexpr VVAdSize VVAdSizeFlexibleBanner50{{-1, 50}};
inline constexpr VVAdSize VVAdSizeFlexibleBanner90{{-1, 90}};
inline constexpr VVAdSize VVAdSizeFlexibleRectangle250{{-1, 250}};
inline constexpr VVAdSize VVAdSizeFullScreen{{0, 0}};

// The public banner: a view the application places and asks to load. It shows the current ad's
// view as its only subview, reloads on the placement's refresh interval (30 s unless the server
// says otherwise or disableAutoRefresh was called), and tells its delegate. A flexible size
// takes the screen's width in the current orientation, at least 320 points. Main thread.
class VVAdView : public platform::ui::View, public VVDisplayAdControllerDelegate {
 public:
  // Throws "NSInvalidArgumentException" ("placementID cannot be nil") for no placement id,
  // recording a client error event.
  VVAdView(const std::optional<std::string>& placementID, VVAdSize adSize,
           const std::shared_ptr<platform::ui::ViewController>& rootViewController);
  // The empty placement id, the flexible 50-point banner and the top view controller; the frame
  // is not used.
  explicit VVAdView(const platform::ui::Rect& frame);

  // The first call sets the placement up and loads it; each later one refreshes it.
  void loadAd();
  // Turns refresh off for good, also before the first load.
  void disableAutoRefresh();
  // Whether an ad view is in place.
  bool isAdValid() const { return adView() != nullptr; }

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  // Fits the size to the screen and takes it as the frame's size.
  void updateInitialAdViewSize(VVAdSize adSize);
  void clearSubviews();

  const std::optional<std::string>& placementID() const { return placementID_; }
  std::shared_ptr<platform::ui::ViewController> rootViewController() const {
    return rootViewController_.lock();
  }
  std::shared_ptr<VVAdViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdViewDelegate> delegate) { delegate_ = std::move(delegate); }
  platform::ui::ViewPtr adView() const { return adView_.lock(); }
  const std::shared_ptr<VVDisplayAdController>& adController() const { return adController_; }
  VVAdSize adSize() const { return adSize_; }
  bool isInitialized() const { return initialized_; }
  VVAdCGSize actualAdSize() const { return actualAdSize_; }

  // From the controller.
  void onAdLoaded() override;
  void onAdViewPresented(const platform::ui::ViewPtr& view) override;
  void onAdStopped() override;
  void onAdError(const platform::Error& error) override;
  void onAdImpression() override;
  void onAdClickThruWithURL(const std::optional<platform::URL>& url, bool playerHandles) override;
  void onAdUserClose() override;

 private:
  std::optional<std::string> placementID_;
  std::weak_ptr<platform::ui::ViewController> rootViewController_;
  std::weak_ptr<VVAdViewDelegate> delegate_;
  std::weak_ptr<platform::ui::View> adView_;
  std::shared_ptr<VVDisplayAdController> adController_ = std::make_shared<VVDisplayAdController>();
  VVAdSize adSize_;
  bool initialized_ = false;
  VVAdCGSize actualAdSize_;
};
