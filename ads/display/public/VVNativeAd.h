#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/core/VVAdDataModel.h"
#include "ads/core/server/VVAdProvider.h"
#include "ads/core/util/VVAdImage.h"
#include "ads/display/controllers/VVDisplayAdController.h"
#include "platform/foundation/Value.h"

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

// A native ad: loaded once for a placement, it hands the application its texts, images and
// rating to lay out. Its impression, click and video reports go through the handlers its
// controller gave it. The first read of a text (title, subtitle, body, call to action, social
// context, rating, video URL) sends the ad's "used" report. Made with make_shared. Main thread.
class VVNativeAd : public VVDisplayAdControllerDelegate,
                   public std::enable_shared_from_this<VVNativeAd> {
 public:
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
  std::int32_t minViewabilityPercentage_ = 0;
  std::shared_ptr<VVNativeAdDataModel> dataModel_;
  std::shared_ptr<VVAdImage> adChoicesIcon_;
  std::optional<platform::URL> adChoicesLinkURL_;
  ImpressionHandler onImpression_;
  ClickHandler onClick_;
  VideoHandler onVideoPlay_;
  VideoHandler onVideoSkip_;
};
