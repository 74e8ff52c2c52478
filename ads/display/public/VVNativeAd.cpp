/*
 * Takes a native ad from its load request to the callbacks its delegate receives. loadAd puts the
 * ad in a process-wide, mutex-guarded list of strong references and starts a controller, which
 * then calls back: onAdLoaded starts the ad, and onAdDataPresented stores the data and handlers
 * and loads the images the cache policy waits for. Once these are in, the delegate is told and the
 * ad leaves the list; onAdError ends the load the other way. The accessors read the stored data
 * model and give empty results without one.
 */
#include "ads/display/public/VVNativeAd.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "platform/foundation/Exception.h"

namespace {

struct OutstandingRequests {
  // Guards ads.
  std::mutex mutex;
  std::vector<std::shared_ptr<VVNativeAd>> ads;
};

OutstandingRequests& outstandingRequests() {
  // Never deleted, so an ad destroyed while the process exits can still lock the mutex from its
  // destructor.
  static auto* requests = new OutstandingRequests();  // lives for the whole process
  return *requests;
}

}  // namespace

VVNativeAd::VVNativeAd(std::optional<std::string> placementID,
                       std::shared_ptr<VVAdProvider> adProvider)
    : placementID_(std::move(placementID)), adProvider_(std::move(adProvider)) {}

VVNativeAd::~VVNativeAd() {
  unregisterOutstandingRequest(this);
  // Takes the tap recognizers off views that may outlive the ad. unregisterView would not do here:
  // the weak references to this ad have already expired, so its ownership check would throw.
  unregisterViewInternal();
}

void VVNativeAd::registerOutstandingRequest(const std::shared_ptr<VVNativeAd>& ad) {
  auto& requests = outstandingRequests();
  std::lock_guard lock(requests.mutex);
  requests.ads.push_back(ad);
}

void VVNativeAd::unregisterOutstandingRequest(const VVNativeAd* ad) {
  // Dropping the last reference runs ~VVNativeAd, which calls this function again. The mutex is
  // not recursive, so that must happen after the lock is released; being declared before the lock,
  // this vector is destroyed after it.
  std::vector<std::shared_ptr<VVNativeAd>> released;  // destroyed outside the lock
  auto& requests = outstandingRequests();
  std::lock_guard lock(requests.mutex);
  // Moves the matching entries to the tail, duplicates included: for A in [A, B, A] the list
  // becomes [B, A, A], kept points at index 1, both A entries go to released and one entry
  // remains.
  auto kept = std::stable_partition(requests.ads.begin(), requests.ads.end(),
                                    [ad](const auto& entry) { return entry.get() != ad; });
  released.assign(std::make_move_iterator(kept), std::make_move_iterator(requests.ads.end()));
  requests.ads.erase(kept, requests.ads.end());
}

std::size_t VVNativeAd::outstandingRequestCount() {
  auto& requests = outstandingRequests();
  std::lock_guard lock(requests.mutex);
  return requests.ads.size();
}

void VVNativeAd::loadAd() {
  if (hasCalledLoadAd_) {
    VVAdUtility::throwExceptionWithName("InvalidOperationException",
                                        "VVNativeAd loadAd can only be called once");
  }
  // Stays set after a failed load, so trying again takes a new ad.
  hasCalledLoadAd_ = true;
  // Must come before the load starts: the load can fail during setup, and an entry added after
  // that failure would have nothing left to remove it. The ad must already be owned by a
  // shared_ptr, or shared_from_this throws.
  registerOutstandingRequest(shared_from_this());
  loadAdInternal();
}

void VVNativeAd::loadAdInternal() {
  adController_ = std::make_shared<VVDisplayAdController>();
  // Given as a weak pointer, since the ad already owns the controller and a strong one back would
  // form a cycle.
  adController_->setDelegate(weak_from_this());
  // Held: a failed load drops the controller while it is still setting up.
  auto controller = adController_;
  controller->initAd(placementID_, VVAdPlacementTypeNative, VVAdSize{}, 0, adProvider_);
  controller->disableAutoRefresh();
}

bool VVNativeAd::isAdValid() const {
  if (bypassValidation_) return true;
  return hasCalledLoadAd_ && dataModel_ && dataModel_->isValid();
}

std::shared_ptr<VVNativeAd> VVNativeAd::copy() const {
  // The copy starts with its own used flag, so its first text read sends a report of its own. The
  // cache policy and the media view settings are back at their defaults.
  auto ad = std::make_shared<VVNativeAd>();
  ad->populateFromDataModel(dataModel_, minViewabilityPercentage_, onImpression_, onClick_,
                            onVideoPlay_, onVideoSkip_);
  return ad;
}

const std::shared_ptr<VVNativeAd>& VVNativeAd::fakeNativeAd() {
  // The static reference keeps the placeholder alive for good. Callers share one object, so a
  // change made through it is seen by the others.
  static const auto* ad = new std::shared_ptr<VVNativeAd>([] {
    auto fake = std::make_shared<VVNativeAd>();
    fake->setBypassValidation(true);
    return fake;
  }());
  return *ad;
}

void VVNativeAd::populateFromDataModel(const std::shared_ptr<VVNativeAdDataModel>& dataModel,
                                       std::int32_t minViewability, ImpressionHandler onImpression,
                                       ClickHandler onClick, VideoHandler onVideoPlay,
                                       VideoHandler onVideoSkip) {
  // Lets isAdValid accept an ad that was filled rather than loaded, and makes a later loadAd on it
  // throw.
  hasCalledLoadAd_ = true;
  minViewabilityPercentage_ = minViewability;
  dataModel_ = dataModel;
  adChoicesIcon_ = dataModel ? dataModel->adChoicesIcon() : nullptr;
  adChoicesLinkURL_ = dataModel ? dataModel->adChoicesLinkURL() : std::nullopt;
  onImpression_ = std::move(onImpression);
  onClick_ = std::move(onClick);
  onVideoPlay_ = std::move(onVideoPlay);
  onVideoSkip_ = std::move(onVideoSkip);
}

void VVNativeAd::awaitImagesByCachePolicy(const VVNativeAdDataModel* data, std::int32_t policy,
                                          std::vector<std::shared_ptr<VVAdImage>>& awaited) {
  if (!data) return;
  // With policy 2 the cover image is awaited and the icon only preloaded; with 3 both are awaited,
  // with 0 neither.
  const auto await = [&](const std::shared_ptr<VVAdImage>& image, std::int32_t bit) {
    if (!image) return;
    if (policy & bit) {
      awaited.push_back(image);
    } else {
      image->preloadImageAsync();
    }
  };
  await(data->image(), kCacheCoverImage);
  await(data->icon(), kCacheIcon);
}

void VVNativeAd::logVideoPlay() {
  if (onVideoPlay_) onVideoPlay_(platform::Value());
}

void VVNativeAd::logVideoSkip() {
  if (onVideoSkip_) onVideoSkip_(platform::Value());
}

void VVNativeAd::used() {
  if (hasBeenUsed_) return;
  hasBeenUsed_ = true;
  VVAdUtility::logUsed(dataModel_ ? dataModel_->usedReportURL() : std::nullopt, platform::Value());
}

std::optional<std::string> VVNativeAd::title() {
  used();
  return dataModel_ ? dataModel_->title() : std::nullopt;
}

std::optional<std::string> VVNativeAd::subtitle() {
  used();
  return dataModel_ ? dataModel_->subtitle() : std::nullopt;
}

std::optional<std::string> VVNativeAd::body() {
  used();
  return dataModel_ ? dataModel_->body() : std::nullopt;
}

std::optional<std::string> VVNativeAd::callToAction() {
  used();
  return dataModel_ ? dataModel_->callToAction() : std::nullopt;
}

std::optional<std::string> VVNativeAd::socialContext() {
  used();
  return dataModel_ ? dataModel_->socialContext() : std::nullopt;
}

VVAdStarRating VVNativeAd::starRating() {
  used();
  return dataModel_ ? dataModel_->starRating() : VVAdStarRating{};
}

std::optional<platform::URL> VVNativeAd::videoURL() {
  used();
  return dataModel_ ? dataModel_->videoURL() : std::nullopt;
}

// Reading an image does not count as use, unlike reading a text, so this can stay const.
std::shared_ptr<VVAdImage> VVNativeAd::icon() const {
  return dataModel_ ? dataModel_->icon() : nullptr;
}

std::shared_ptr<VVAdImage> VVNativeAd::coverImage() const {
  return dataModel_ ? dataModel_->image() : nullptr;
}

bool VVNativeAd::autoPlayEnabled() const {
  return dataModel_ && dataModel_->videoAutoplayEnabled();
}

// --- From the controller ---------------------------------------------------------------------

void VVNativeAd::onAdLoaded() {
  VVAdLog(5, "onAdLoaded");
  // Expects adController_ to be set, so it must not come after onAdError, which drops it.
  adController_->startAd();
}

void VVNativeAd::onAdStopped() {
  throw platform::Exception("NSInternalInconsistencyException",
                            "[VVNativeAd onAdStopped:] not implemented.");
}

void VVNativeAd::onAdError(const platform::Error& error) {
  VVAdLog(5, "onAdError:");
  if (auto d = delegate()) d->nativeAdDidFailWithError(*this, error);
  adController_.reset();
  // Last, because the list may hold the only strong reference: the ad can be destroyed inside this
  // call, and no member may be touched after it.
  unregisterOutstandingRequest(this);
}

void VVNativeAd::onAdDataPresented(const std::shared_ptr<VVNativeAdDataModel>& data,
                                   ImpressionHandler onImpression, ClickHandler onClick,
                                   VideoHandler onVideoPlay, VideoHandler onVideoSkip) {
  VVAdLog(5, "onAdDataPresented:onImpression:onClick:onVideoPlay:onVideoSkip:");
  populateFromDataModel(data, adController_ ? adController_->minViewabilityPercentage() : 0,
                        std::move(onImpression), std::move(onClick), std::move(onVideoPlay),
                        std::move(onVideoSkip));
  std::vector<std::shared_ptr<VVAdImage>> awaited;
  awaitImagesByCachePolicy(data.get(), mediaCachePolicy_, awaited);
  // The callback holds the ad weakly; the outstanding list is what keeps it alive while the images
  // load.
  std::weak_ptr<VVNativeAd> weakSelf = weak_from_this();
  VVAdImage::loadBlurredImagesAsync(awaited,
                                    [weakSelf](VVAdImage::ImagesByType, VVAdImage::ImagesByURL) {
                                      auto self = weakSelf.lock();
                                      if (!self) return;
                                      if (auto d = self->delegate()) d->nativeAdDidLoad(*self);
                                      // After the delegate call, so the ad counts as outstanding
                                      // until the application knows. self keeps it alive to the
                                      // end of the callback even if the list held the last other
                                      // reference.
                                      unregisterOutstandingRequest(self.get());
                                    });
}

void VVNativeAd::onAdImpression() {
  VVAdLog(5, "onAdImpression");
  if (auto d = delegate()) d->nativeAdWillLogImpression(*this);
}

void VVNativeAd::onAdClickThruWithURL(const std::optional<platform::URL>& /*url*/,
                                      bool /*playerHandles*/) {
  VVAdLog(5, "onAdClickThruWithURL:playerHandles:");
  if (auto d = delegate()) d->nativeAdDidClick(*this);
}

void VVNativeAd::onAdUserClose() {
  VVAdLog(5, "onAdUserClose");
  if (auto d = delegate()) d->nativeAdDidFinishHandlingClick(*this);
}
