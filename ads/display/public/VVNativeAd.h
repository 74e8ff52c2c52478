#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdDataModel.h"
#include "ads/core/server/VVAdProvider.h"
#include "ads/core/util/VVAdImage.h"
#include "ads/display/controllers/VVDisplayAdController.h"
#include "ads/display/internal/VVAdViewabilityValidator.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/WeakSet.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace platform::ui {
class Control;
class ViewController;
}  // namespace platform::ui

class VVNativeAd;

// What a native ad tells the application. Every call is optional.
class VVNativeAdDelegate {
 public:
  virtual ~VVNativeAdDelegate() = default;
  // The data is in and the images the cache policy waits for are loaded.
  virtual void nativeAdDidLoad(VVNativeAd& /*ad*/) {}
  virtual void nativeAdWillLogImpression(VVNativeAd& /*ad*/) {}
  virtual void nativeAdDidFailWithError(VVNativeAd& /*ad*/, const platform::Error& /*error*/) {}
  virtual void nativeAdDidClick(VVNativeAd& /*ad*/) {}
  virtual void nativeAdDidFinishHandlingClick(VVNativeAd& /*ad*/) {}
};

// Which native ad each registered view is bound to: both sides held weakly, an entry whose view
// or ad has gone is dropped. One ad per view. Main thread.
class VVNativeAdViewMap {
 public:
  std::shared_ptr<VVNativeAd> adForView(const platform::ui::View* view);
  void setAdForView(const platform::ui::ViewPtr& view, const std::shared_ptr<VVNativeAd>& ad);
  void removeView(const platform::ui::View* view);
  // The entries whose view and ad both still live.
  std::size_t count();

 private:
  struct Entry {
    const platform::ui::View* key;
    std::weak_ptr<platform::ui::View> view;
    std::weak_ptr<VVNativeAd> ad;
  };
  void dropDeadEntries();
  std::vector<Entry> entries_;
};

// A native ad: loaded once for a placement, it hands the application its texts, images and
// rating to lay out. Its impression, click and video reports go through the handlers its
// controller gave it. The first read of a text (title, subtitle, body, call to action, social
// context, rating, video URL) sends the ad's "used" report.
//
// The application registers a view of its own for the loaded ad: the ad reports its impression
// once the view has been seen on screen and a click on each tap of one of its clickable views,
// with data describing how the ad is shown. Placements that count impressions and clicks
// themselves use the manual or external logging calls instead. Made with make_shared. Main
// thread.
class VVNativeAd : public VVDisplayAdControllerDelegate,
                   public VVAdViewabilityValidatorDelegate,
                   public platform::ui::GestureRecognizerDelegate,
                   public std::enable_shared_from_this<VVNativeAd> {
 public:
  using ViewControllerPtr = std::shared_ptr<platform::ui::ViewController>;
  using ViewSet = platform::WeakSet<platform::ui::View>;

  // Bits of the media cache policy: what nativeAdDidLoad waits for.
  static constexpr std::int32_t kCacheIcon = 1;
  static constexpr std::int32_t kCacheCoverImage = 2;

  // A null placement id is accepted. A given provider answers the load (it holds its answer).
  explicit VVNativeAd(std::optional<std::string> placementID = std::string(),
                      std::shared_ptr<VVAdProvider> adProvider = nullptr);
  ~VVNativeAd() override;

  // Once per object ("InvalidOperationException" after, also for a copy or a filled ad). The
  // ad stays alive until its load ends, whoever holds it.
  void loadAd();
  // Valid while bypassing validation, else once loaded with valid data.
  bool isAdValid() const;
  // A new ad sharing this one's data and handlers: the empty placement id, no delegate, no
  // controller; valid when this one is.
  std::shared_ptr<VVNativeAd> copy() const;
  // The shared placeholder: no data, valid.
  static const std::shared_ptr<VVNativeAd>& fakeNativeAd();

  // Fills the ad without loading it.
  void populateFromDataModel(const std::shared_ptr<VVNativeAdDataModel>& dataModel,
                             std::int32_t minViewability, ImpressionHandler onImpression,
                             ClickHandler onClick, VideoHandler onVideoPlay,
                             VideoHandler onVideoSkip);
  void disableViewabilityValidator() { viewabilityValidatorDisabled_ = true; }
  // Adds to `awaited` the images of the data (cover image, then icon) that the cache policy
  // waits for, and starts preloading the others.
  static void awaitImagesByCachePolicy(const VVNativeAdDataModel* data, std::int32_t policy,
                                       std::vector<std::shared_ptr<VVAdImage>>& awaited);
  // Reports the video's play or skip through the handler, when there is one.
  void logVideoPlay();
  void logVideoSkip();
  // Sends the "used" report the first time.
  void used();

  // Texts: the first read of any of them sends the used report.
  std::optional<std::string> title();
  std::optional<std::string> subtitle();
  std::optional<std::string> body();
  std::optional<std::string> callToAction();
  std::optional<std::string> socialContext();
  VVAdStarRating starRating();
  std::optional<platform::URL> videoURL();
  // Images and settings.
  std::shared_ptr<VVAdImage> icon() const;
  std::shared_ptr<VVAdImage> coverImage() const;
  bool autoPlayEnabled() const;
  const std::shared_ptr<VVAdImage>& adChoicesIcon() const { return adChoicesIcon_; }
  const std::optional<platform::URL>& adChoicesLinkURL() const { return adChoicesLinkURL_; }

  const std::optional<std::string>& placementID() const { return placementID_; }
  void setPlacementID(std::optional<std::string> id) { placementID_ = std::move(id); }
  std::int32_t mediaCachePolicy() const { return mediaCachePolicy_; }
  void setMediaCachePolicy(std::int32_t policy) { mediaCachePolicy_ = policy; }
  std::shared_ptr<VVNativeAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVNativeAdDelegate> delegate) { delegate_ = std::move(delegate); }
  bool hasBeenUsed() const { return hasBeenUsed_; }
  bool hasCalledLoadAd() const { return hasCalledLoadAd_; }
  const std::shared_ptr<VVDisplayAdController>& adController() const { return adController_; }
  const std::shared_ptr<VVAdProvider>& adProvider() const { return adProvider_; }
  bool isHScroll() const { return isHScroll_; }
  void setIsHScroll(bool value) { isHScroll_ = value; }
  bool usedByMediaView() const { return usedByMediaView_; }
  void setUsedByMediaView(bool value) { usedByMediaView_ = value; }
  const platform::Value& mediaViewConfiguration() const { return mediaViewConfiguration_; }
  void setMediaViewConfiguration(platform::Value value) {
    mediaViewConfiguration_ = std::move(value);
  }
  std::int32_t minViewabilityPercentage() const { return minViewabilityPercentage_; }
  const std::shared_ptr<VVNativeAdDataModel>& dataModel() const { return dataModel_; }
  bool isViewabilityValidatorDisabled() const { return viewabilityValidatorDisabled_; }
  bool shouldBypassValidation() const { return bypassValidation_; }
  void setBypassValidation(bool bypass) { bypassValidation_ = bypass; }
  const ImpressionHandler& onImpression() const { return onImpression_; }
  const ClickHandler& onClick() const { return onClick_; }
  const VideoHandler& onVideoPlay() const { return onVideoPlay_; }
  const VideoHandler& onVideoSkip() const { return onVideoSkip_; }

  // --- Registration, impressions and clicks ----------------------------------------------

  // Registers the view with every view in its tree that takes touches as clickable (the video
  // player's parts left out).
  void registerViewForInteraction(const platform::ui::ViewPtr& view,
                                  const ViewControllerPtr& viewController);
  // Binds the view to this ad (moving this ad's earlier registration, taking the view from an
  // ad it was bound to), watches it for the impression and puts a tap recognizer on each
  // clickable view. A null view or controller or no clickable views throws
  // NSInvalidArgumentException; an ad not loaded only logs.
  void registerViewForInteraction(const platform::ui::ViewPtr& view,
                                  const ViewControllerPtr& viewController,
                                  const std::vector<platform::ui::ViewPtr>& clickableViews);
  bool isRegistered() const { return !nativeAdView_.expired(); }
  // Unbinds the registered view (NSInternalInconsistencyException when the map binds it to
  // another ad); nothing without one.
  void unregisterView();
  void unregisterViewInternal();
  // A click: with the tap's position when the sender is a tap recognizer (null: no position).
  void handleTap(platform::ui::GestureRecognizer* recognizer);
  // A click from a control, with the touches of its event.
  void handleTap(platform::ui::Control& control, const std::vector<platform::ui::Touch>& touches);
  // Recognizers begin only while the ad is valid and its view in a window.
  bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;
  // A touch on an AdChoices badge is the badge's own (its page, or nothing), never a click.
  bool shouldReceiveTouch(platform::ui::GestureRecognizer& recognizer,
                          const platform::ui::Touch& touch) override;
  // The view was seen on screen: the impression, with the logging and view data.
  bool viewDidAppearOnScreen() override;

  // Manual logging, for placements enabled for it and ads without a registered view
  // ("InvalidOperationException" otherwise).
  void logImpression();
  void handleClickWithViewController(const ViewControllerPtr& viewController);
  // External logging: a view the ad does not watch, named by a non-empty source.
  void logExternalImpressionFromSource(const std::optional<std::string>& source);
  void handleExternalClickWithViewController(const ViewControllerPtr& viewController,
                                             const std::optional<std::string>& source);

  // The data sent with impressions and clicks: strings under "nti" (the template type of a
  // template view), "nhs", "nmv", "nmvap", then the extra entries.
  platform::Value generateLoggingData() const;
  platform::Value generateLoggingDataWithExtraData(const platform::Value& extraData) const;
  // "view" (the view tree as JSON) and "snapshot" (a JPEG of the view in Base64, taken when the
  // report is sent), as the data model enables them.
  VVAdPostData generateViewPostData() const;
  std::optional<std::string> generateViewLogging() const;
  platform::Value generateLoggingWithView(const platform::ui::ViewPtr& view,
                                          const ViewSet& clickableViews) const;
  platform::Value loggingDataForView(const platform::ui::View& view, bool withSubviews) const;
  std::optional<std::string> generateViewSnapshot() const;
  std::optional<platform::Data> generateViewSnapshotData() const;
  // The logging data with "touch": the tap in the registered view and the view's rectangle in
  // its window, as truncated integers in JSON.
  platform::Value generateTapLoggingWithLocation(platform::ui::Point location,
                                                 const platform::ui::Rect& rect) const;
  static platform::Value getManualLoggingExtraData();
  static platform::Value getExternalLoggingExtraDataWithSource(
      const std::optional<std::string>& source);
  void attachTapGestureRecognizer(const platform::ui::ViewPtr& view);
  void detachTapGestureRecognizers();

  platform::ui::ViewPtr nativeAdView() const { return nativeAdView_.lock(); }
  ViewControllerPtr viewController() const { return viewController_.lock(); }
  const ViewSet& clickableViews() const { return clickableViews_; }
  const platform::WeakSet<platform::ui::GestureRecognizer>& gestureRecognizers() const {
    return gestureRecognizers_;
  }
  const std::shared_ptr<VVAdViewabilityValidator>& viewabilityValidator() const {
    return viewabilityValidator_;
  }
  // Registered view -> ad, for every native ad.
  static VVNativeAdViewMap& viewToNativeAdMap();

  // The ads whose load is running (each kept alive until its load ends). Thread-safe.
  static void registerOutstandingRequest(const std::shared_ptr<VVNativeAd>& ad);
  static void unregisterOutstandingRequest(const VVNativeAd* ad);
  static std::size_t outstandingRequestCount();

  // From the controller.
  void onAdLoaded() override;
  void onAdStopped() override;
  void onAdError(const platform::Error& error) override;
  void onAdDataPresented(const std::shared_ptr<VVNativeAdDataModel>& data,
                         ImpressionHandler onImpression, ClickHandler onClick,
                         VideoHandler onVideoPlay, VideoHandler onVideoSkip) override;
  void onAdImpression() override;
  void onAdClickThruWithURL(const std::optional<platform::URL>& url, bool playerHandles) override;
  void onAdUserClose() override;

 private:
  void loadAdInternal();
  // Calls the click handler with the data of a tap at the location in the registered view.
  void clickAt(std::optional<platform::ui::Point> location);

  bool hasBeenUsed_ = false;
  bool hasCalledLoadAd_ = false;
  bool isHScroll_ = false;
  bool usedByMediaView_ = false;
  bool viewabilityValidatorDisabled_ = false;
  bool bypassValidation_ = false;
  std::optional<std::string> placementID_;
  std::int32_t mediaCachePolicy_ = 0;
  std::weak_ptr<VVNativeAdDelegate> delegate_;
  std::shared_ptr<VVDisplayAdController> adController_;
  std::shared_ptr<VVAdProvider> adProvider_;
  platform::Value mediaViewConfiguration_;
  std::shared_ptr<VVAdViewabilityValidator> viewabilityValidator_;
  platform::WeakSet<platform::ui::GestureRecognizer> gestureRecognizers_;
  std::weak_ptr<platform::ui::ViewController> viewController_;
  std::weak_ptr<platform::ui::View> nativeAdView_;
  ViewSet clickableViews_;
  std::int32_t minViewabilityPercentage_ = 0;
  std::shared_ptr<VVNativeAdDataModel> dataModel_;
  std::shared_ptr<VVAdImage> adChoicesIcon_;
  std::optional<platform::URL> adChoicesLinkURL_;
  ImpressionHandler onImpression_;
  ClickHandler onClick_;
  VideoHandler onVideoPlay_;
  VideoHandler onVideoSkip_;
};
