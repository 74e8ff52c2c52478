#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdDataModel.h"
#include "ads/core/VVAdSize.h"
#include "ads/display/public/VVNativeAd.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"

class VVAdViewInternal;

// What a content container tells its parent: the ad loaded (or its page failed, or went), its
// impression is being logged, a click was logged, the user is back from a click.
class VVAdContentContainerDelegate {
 public:
  virtual ~VVAdContentContainerDelegate() = default;
  virtual void adDidLoad() = 0;
  virtual void adWillLogImpression() = 0;
  virtual void adDidLogClick() {}
  virtual void adDidFinishHandlingClick() {}
  virtual void adDidFailToLoad(const platform::Error& /*error*/) {}
};

// Renders one ad inside an internal banner view (its parent, held weakly) and logs its
// impression and clicks. The base is inert: it shows nothing and loads and logs nothing.
// Made by the factory (or make()), which finishes the set-up that needs the shared object.
// Main thread.
class VVAdContentContainer : public std::enable_shared_from_this<VVAdContentContainer> {
 public:
  VVAdContentContainer(std::weak_ptr<VVAdViewInternal> parent, VVAdCGSize actualAdSize,
                       VVAdSize adSizeType);
  virtual ~VVAdContentContainer();
  VVAdContentContainer(const VVAdContentContainer&) = delete;
  VVAdContentContainer& operator=(const VVAdContentContainer&) = delete;

  virtual void setFrame(const platform::ui::Rect& /*frame*/) {}
  virtual platform::ui::ViewPtr getView() { return nullptr; }
  // Takes the candidate's data; false when it did not take it.
  virtual bool loadAdData(const platform::Value& /*data*/, std::int32_t /*minViewability*/) {
    return false;
  }
  virtual bool logImpression() { return false; }
  virtual bool logClickWithExtraData(const platform::Value& /*extraData*/) { return false; }
  // Shows markup with its activation command; false when this kind of container cannot (or
  // the markup is refused).
  virtual bool loadAdMarkup(const std::optional<std::string>& /*markup*/,
                            const std::optional<std::string>& /*activationCommand*/) {
    return false;
  }
  // Whether the ad's page is still on its way (its load ends with adDidLoad or adDidFailToLoad).
  virtual bool isLoadingPage() const { return false; }

  std::shared_ptr<VVAdContentContainerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdContentContainerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<VVAdViewInternal> parent() const { return parent_.lock(); }
  VVAdCGSize actualAdSize() const { return actualAdSize_; }
  void setActualAdSize(VVAdCGSize size) { actualAdSize_ = size; }
  VVAdSize adSizeType() const { return adSizeType_; }
  void setAdSizeType(VVAdSize size) { adSizeType_ = size; }
  // The parsed ad data; null until a load took it.
  const std::shared_ptr<VVAdDataModel>& offsiteAd() const { return offsiteAd_; }
  void setOffsiteAd(std::shared_ptr<VVAdDataModel> model) { offsiteAd_ = std::move(model); }
  // Size bounds the parent clamps its frame to (zero: none).
  VVAdCGSize minimumSize() const { return minimumSize_; }
  void setMinimumSize(VVAdCGSize size) { minimumSize_ = size; }
  VVAdCGSize maximumSize() const { return maximumSize_; }
  void setMaximumSize(VVAdCGSize size) { maximumSize_ = size; }

 private:
  std::weak_ptr<VVAdViewInternal> parent_;
  std::weak_ptr<VVAdContentContainerDelegate> delegate_;
  std::shared_ptr<VVAdDataModel> offsiteAd_;
  VVAdCGSize actualAdSize_;
  VVAdSize adSizeType_;
  VVAdCGSize minimumSize_;
  VVAdCGSize maximumSize_;
};

// An HTML ad's markup in a web view. Markup longer than a web view shows is refused before any
// page is made (the ad has no data: no fill). Once a page finished loading (a banner) or at the
// impression (an interstitial) it runs the control script and the ad's activation command, once
// per markup; the impression runs "vavezaziAd.sendImpression();" and sends the ad's impression
// report. A page that fails to load, or that the page engine ends, is the ad's failed load. A
// tapped link goes to the parent (ignored while the parent presents a modal screen); one the parent
// does not handle loads in the web view. Scripts are handed to the page host (which may only record
// them). Work asked for off the main thread moves to the main queue, with the flags it depends on
// set at once.
class VVAdWebContentContainer : public VVAdContentContainer, public platform::ui::WebViewDelegate {
 public:
  static constexpr const char* kAdControlScriptFormat =
      "var AdControl = { getAnalogInfo : function() { return '%@';} };";
  static constexpr const char* kSendImpressionScript = "vavezaziAd.sendImpression();";

  static std::shared_ptr<VVAdWebContentContainer> make(std::weak_ptr<VVAdViewInternal> parent,
                                                       VVAdCGSize actualAdSize,
                                                       VVAdSize adSizeType);
  VVAdWebContentContainer(std::weak_ptr<VVAdViewInternal> parent, VVAdCGSize actualAdSize,
                          VVAdSize adSizeType);
  ~VVAdWebContentContainer() override;

  void setFrame(const platform::ui::Rect& frame) override;
  platform::ui::ViewPtr getView() override { return webView_; }
  bool loadAdData(const platform::Value& data, std::int32_t minViewability) override;
  bool loadAdMarkup(const std::optional<std::string>& markup,
                    const std::optional<std::string>& activationCommand) override;
  bool logImpression() override;
  bool logClickWithExtraData(const platform::Value& extraData) override;
  // Runs the control script and the activation command, once per markup.
  void initializeJavascriptAdControl();

  bool isLoadingPage() const override { return webView_->isLoading(); }

  bool shouldStartLoadWithRequest(platform::ui::WebView& webView, const std::string& url,
                                  NavigationType type) override;
  void webViewDidFinishLoad(platform::ui::WebView& webView) override;
  void didFailLoadWithError(platform::ui::WebView& webView, const platform::Error& error) override;

  std::shared_ptr<VVHTMLAdDataModel> htmlAd() const;
  bool isInterstitial() const { return isInterstitial_; }
  bool isJavascriptAdControlInitialized() const { return isJavascriptAdControlInitialized_; }
  const std::shared_ptr<platform::ui::WebView>& webView() const { return webView_; }
  const std::optional<platform::URL>& requestURL() const { return requestURL_; }

 private:
  void loadMarkup(const std::optional<std::string>& markup);

  bool isJavascriptAdControlInitialized_ = false;
  bool isInterstitial_ = false;
  std::shared_ptr<platform::ui::WebView> webView_;
  std::optional<std::string> activationCommand_;
  std::optional<platform::URL> requestURL_;
};

// A native ad as an internal view's content: its clicks go to the parent as the ad's command
// URL; the parent runs the viewability checks.
class VVAdNativeContentContainer : public VVAdContentContainer, public VVNativeAdDelegate {
 public:
  static std::shared_ptr<VVAdNativeContentContainer> make(std::weak_ptr<VVAdViewInternal> parent,
                                                          VVAdCGSize actualAdSize,
                                                          VVAdSize adSizeType);
  VVAdNativeContentContainer(std::weak_ptr<VVAdViewInternal> parent, VVAdCGSize actualAdSize,
                             VVAdSize adSizeType);

  bool loadAdData(const platform::Value& data, std::int32_t minViewability) override;
  bool logImpression() override;
  bool logClickWithExtraData(const platform::Value& extraData) override;
  void nativeAdDidClick(VVNativeAd& ad) override;
  void nativeAdDidFinishHandlingClick(VVNativeAd& ad) override;

  bool isViewInitialized() const { return viewInitialized_; }
  const std::shared_ptr<VVNativeAd>& nativeAd() const { return nativeAd_; }
  std::shared_ptr<VVNativeAdDataModel> dataModel() const { return nativeAd_->dataModel(); }
  // The parent's root view controller, else the first on its responder chain.
  std::shared_ptr<platform::ui::ViewController> viewController() const;

 private:
  bool viewInitialized_ = false;
  std::shared_ptr<VVNativeAd> nativeAd_;
};

class VVAdContentContainerFactory {
 public:
  // A web container, whatever the size.
  static std::shared_ptr<VVAdContentContainer> createAdContentContainer(
      VVAdCGSize actualAdSize, std::weak_ptr<VVAdViewInternal> parent, VVAdSize adSizeType);
};
