#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ads/core/VVAdDataModel.h"
#include "ads/display/adapters/VVAdCommandProcessor.h"
#include "ads/display/adapters/VVAdContentContainer.h"
#include "ads/display/internal/VVAdViewabilityValidator.h"
#include "ads/display/public/VVAdView.h"
#include "ads/views/adapters/views/VVANAdRendererDelegate.h"
#include "platform/foundation/Date.h"

class VVAdViewInternal;

// Hears that an interstitial's ad asked to close.
class VVAdViewInternalDelegate {
 public:
  virtual ~VVAdViewInternalDelegate() = default;
  virtual void adViewWillClose(VVAdViewInternal& adView) = 0;
};

// A VVAdViewDelegate that answers viewControllerForPresentingModalView itself also derives from
// this; the internal view asks only such delegates (and logs when they answer none).
class VVAdViewModalPresenter {
 public:
  virtual ~VVAdViewModalPresenter() = default;
};

// The view that shows one HTML ad, for a banner (any size) or an interstitial (0 x 0): a content
// container renders it, a command processor runs its "vvad" links, and while it is placed in a
// view (banners only) a viewability validator decides when its impression counts. Other links
// are clicks opened outside the app. It tells its VVAdViewDelegate, its internal delegate
// (close) and an outside host's renderer delegate. Made with make(). Main thread.
class VVAdViewInternal : public VVAdView,
                         public VVAdCommandProcessorDelegate,
                         public VVAdViewabilityValidatorDelegate,
                         public VVAdContentContainerDelegate {
 public:
  static constexpr const char* kNilPresenterMessage =
      "viewControllerForPresentingModalView returns nil, which is invalid. Fallback to use the "
      "viewController passed in constructor.";

  // Throws "NSInvalidArgumentException" ("rootViewController cannot be nil") without a root
  // controller, recording a client error event.
  static std::shared_ptr<VVAdViewInternal> make(
      const platform::Value& adData, std::int32_t minViewability, VVAdSize adSize,
      const std::shared_ptr<platform::ui::ViewController>& rootViewController);
  VVAdViewInternal();
  ~VVAdViewInternal() override;

  // A set-up flag and ad data in the container.
  bool isAdValid() const;
  // The data loaded at construction: tells the delegate once the ad's page is in (at once when
  // it is), or that it failed.
  void loadAd();
  // Shows other markup (the ad is not valid when the container refuses it); its impression is
  // logged by sendImpression, not by the validator.
  void loadAdFromMarkup(const std::optional<std::string>& markup,
                        const std::optional<std::string>& activationCommand,
                        std::int32_t orientation);
  void sendImpression();
  // Stamps the time an interstitial opened (banners ignore it).
  void trackInterstitialOpen();

  // The frame clamped to the container's minimum and maximum sizes; the origin stays.
  platform::ui::Rect validRectForFrame(const platform::ui::Rect& frame) const;
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void didMoveToSuperview() override;
  void ensureViewabilityValidation();
  void disableViewabilityValidation();

  // True when the link was handled and the web view must not load it.
  bool processRequestURL(const platform::URL& url, const std::shared_ptr<VVAdDataModel>& model,
                         const platform::Value& extraData);
  static bool isVVAdScheme(const platform::URL& url);
  bool processVVAdSchemeLink(const platform::URL& url, const std::shared_ptr<VVAdDataModel>& model,
                             const platform::Value& extraData);
  void handleClickWithExtraData(const platform::Value& extraData);
  void finishHandlingClick();

  // From the command processor, the validator and the container.
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override;
  void viewControllerDismissed(VVAdCommandProcessor& processor) override;
  bool viewDidAppearOnScreen() override;
  void adDidLoad() override;
  void adWillLogImpression() override;
  void adDidLogClick() override;
  void adDidFinishHandlingClick() override;
  // The ad's page failed to load, or went: the view hides and its delegate hears the failure.
  void adDidFailToLoad(const platform::Error& error) override;

  std::shared_ptr<VVHTMLAdDataModel> offsiteAd() const;
  bool isModalViewPresenting() const { return modalViewPresenting_; }
  void setModalViewPresenting(bool presenting) { modalViewPresenting_ = presenting; }
  bool isInterstitial() const { return isInterstitial_; }
  bool isImpressionSent() const { return isImpressionSent_; }
  std::shared_ptr<platform::ui::ViewController> rootViewController() const {
    return rootViewController_.lock();
  }
  std::shared_ptr<VVAdViewInternalDelegate> internalDelegate() const {
    return internalDelegate_.lock();
  }
  void setInternalDelegate(std::weak_ptr<VVAdViewInternalDelegate> delegate) {
    internalDelegate_ = std::move(delegate);
  }
  std::shared_ptr<VVANAdRendererDelegate> rendererDelegate() const {
    return rendererDelegate_.lock();
  }
  void setRendererDelegate(std::weak_ptr<VVANAdRendererDelegate> delegate) {
    rendererDelegate_ = std::move(delegate);
  }
  std::int32_t orientation() const { return orientation_; }
  const std::optional<platform::Date>& interstitialOpenedTime() const {
    return interstitialOpenedTime_;
  }
  const std::shared_ptr<VVAdCommandProcessor>& commandHandler() const { return commandHandler_; }
  const std::shared_ptr<VVAdViewabilityValidator>& viewabilityValidator() const {
    return viewabilityValidator_;
  }
  const std::shared_ptr<VVAdContentContainer>& adContentContainer() const {
    return adContentContainer_;
  }
  VVAdSize adSizeType() const { return adSizeType_; }
  std::int32_t minViewabilityPercentage() const { return minViewabilityPercentage_; }

 private:
  void setUp(const platform::Value& adData, std::int32_t minViewability, VVAdSize adSize,
             const std::shared_ptr<platform::ui::ViewController>& rootViewController);
  void createAdContentContainer();
  std::shared_ptr<VVAdViewInternal> self();

  bool adValid_ = false;
  bool modalViewPresenting_ = false;
  bool isInterstitial_ = false;
  bool isImpressionSent_ = false;
  std::weak_ptr<platform::ui::ViewController> rootViewController_;
  std::weak_ptr<VVAdViewInternalDelegate> internalDelegate_;
  std::weak_ptr<VVANAdRendererDelegate> rendererDelegate_;
  std::int32_t orientation_ = 1;
  std::optional<platform::Date> interstitialOpenedTime_;
  std::shared_ptr<VVAdCommandProcessor> commandHandler_;
  std::shared_ptr<VVAdViewabilityValidator> viewabilityValidator_;
  std::int32_t minViewabilityPercentage_ = 0;
  std::shared_ptr<VVAdContentContainer> adContentContainer_;
  VVAdSize adSizeType_;
};
