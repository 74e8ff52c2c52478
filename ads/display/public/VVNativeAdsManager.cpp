/*
 * Carries a set of native ads from request to delivery. loadAds asks a provider,
 * onAdRequestSuccess turns each candidate of the answer into an ad and starts its load, the ads
 * report back one by one, and adsAllLoaded passes the loaded ones through the image wait to
 * imagesAllCached, which makes them the set nextNativeAd deals from. The set being loaded and the
 * delivered set are kept apart, so a reload in progress leaves the dealt ads alone. Finished and
 * failed loads alike arm the reload timer, which leads back to loadAds.
 */
#include "ads/display/public/VVNativeAdsManager.h"

#include <algorithm>

#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/VVAdError.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVTimer.h"
#include "platform/foundation/Exception.h"

std::shared_ptr<VVNativeAdsManager> VVNativeAdsManager::initWithPlacementID(
    const std::optional<std::string>& placementID, unsigned numAdsRequested) {
  if (!placementID) return nullptr;
  return std::make_shared<VVNativeAdsManager>(*placementID, numAdsRequested);
}

VVNativeAdsManager::VVNativeAdsManager(std::string placementID, unsigned numAdsRequested)
    : placementID_(std::move(placementID)), numAdsRequested_(numAdsRequested) {}

VVNativeAdsManager::~VVNativeAdsManager() {
  stopObservingNotifications();
  cancel();
}

void VVNativeAdsManager::loadAds() {
  VVAdLog(5, "loadAds");
  // Besides stopping older work, this empties the loaded set, so that with no ads asked for
  // adsAllLoaded takes its failure branch and reports 1001.
  cancel();
  startObservingNotifications();
  if (numAdsRequested_ == 0) {
    adsAllLoaded();
    return;
  }
  auto environment = std::make_shared<VVAdEnvironmentData>(
      VVAdEnvironmentData::initForNativeAdWithPlacementId(placementID_, numAdsRequested_));
  std::weak_ptr<VVAdProviderDelegate> weakSelf = weak_from_this();
  adProvider_ =
      providerFactory_ ? providerFactory_(weakSelf) : std::make_shared<VVAdProvider>(weakSelf);
  // Held: a throttled request is answered, and the provider dropped, before this returns.
  auto provider = adProvider_;
  provider->getAdWithEnvironmentData(environment);
}

void VVNativeAdsManager::cancel() {
  invalidateRefresh();
  if (adProvider_) adProvider_->cancel();
  nativeAds_.clear();
  nativeAdsLoaded_.clear();
  nativeAdsFailedCount_ = 0;
}

void VVNativeAdsManager::onAdRequestSuccess(
    const std::shared_ptr<VVAdProviderResponseAds>& response) {
  VVAdLog(5, "onAdRequestSuccess:");
  ++version_;
  // A null response or placement counts as an answer without candidates: the interval falls back
  // to the default and error 1001 is reported at the end.
  const auto& placement = response ? response->adPlacement : nullptr;
  std::vector<std::shared_ptr<VVNativeAd>> ads;
  const std::size_t candidates = placement ? placement->adCandidates().size() : 0;
  for (std::size_t i = 0; i < candidates; ++i) {
    auto provider =
        std::make_shared<VVAdProviderWithResponse>(response, static_cast<std::int32_t>(i));
    auto ad = std::make_shared<VVNativeAd>(placementID_, provider);
    ad->setDelegate(weak_from_this());
    ads.push_back(std::move(ad));
  }
  const auto& definition = placement ? placement->definition() : nullptr;
  // Must precede the loads: an ad may finish inside loadAd, and adsAllLoaded then schedules the
  // reload with this interval.
  updateRefreshInterval(definition ? definition->refreshInterval() : 0);
  adProvider_.reset();
  // Filled with the whole answer before the first load; otherwise the first of three ads to report
  // would make 1 == 1 and end the wait. The loads walk the local copy because adsAllLoaded can
  // clear this one while they run.
  nativeAds_ = ads;
  nativeAdsLoaded_.clear();
  nativeAdsFailedCount_ = 0;
  // The ads answer from the response they hold, some before their load returns.
  for (const auto& ad : ads) ad->loadAd();
  // Whether the answer held no ads, not whether any are left: ads failing inside their load have
  // already had the failure reported.
  if (ads.empty()) onAdRequestError(VVAdError::getNSError(1001));
}

void VVNativeAdsManager::onAdRequestError(const platform::Error& error) {
  VVAdLog(5, "onAdRequestError:");
  adProvider_.reset();
  if (auto d = delegate()) d->nativeAdsFailedToLoadWithError(error);
  scheduleRefresh();
}

void VVNativeAdsManager::onAdSourceRequestError(const platform::Error& /*error*/) {
  throw platform::Exception("NSInternalInconsistencyException",
                            "[VVNativeAdsManager onAdSourceRequestError:] not implemented.");
}

// Compares addresses, so an ad dropped by cancel or replaced by a newer answer no longer matches.
bool VVNativeAdsManager::isCurrentAd(const VVNativeAd& ad) const {
  return std::any_of(nativeAds_.begin(), nativeAds_.end(),
                     [&](const auto& current) { return current.get() == &ad; });
}

// With three ads in the answer, two loaded and one failed give 2 + 1 == 3.
bool VVNativeAdsManager::allAdsAnswered() const {
  return nativeAdsLoaded_.size() + static_cast<std::size_t>(nativeAdsFailedCount_) ==
         nativeAds_.size();
}

void VVNativeAdsManager::nativeAdDidLoad(VVNativeAd& ad) {
  if (!isCurrentAd(ad)) return;
  // A set, so a repeated report from one ad counts once.
  nativeAdsLoaded_.insert(&ad);
  if (nativeAdsLoaded_.size() >= numAdsRequested_ || allAdsAnswered()) adsAllLoaded();
}

void VVNativeAdsManager::nativeAdDidFailWithError(VVNativeAd& ad,
                                                  const platform::Error& /*error*/) {
  if (!isCurrentAd(ad)) return;
  ++nativeAdsFailedCount_;
  if (allAdsAnswered()) adsAllLoaded();
}

void VVNativeAdsManager::adsAllLoaded() {
  VVAdLog(5, "adsAllLoaded");
  if (nativeAdsLoaded_.empty()) {
    nativeAds_.clear();
    nativeAdsLoaded_.clear();
    if (auto d = delegate()) d->nativeAdsFailedToLoadWithError(VVAdError::getNSError(1001));
    scheduleRefresh();
    return;
  }
  std::vector<std::shared_ptr<VVNativeAd>> kept;
  // Walks the answer rather than nativeAdsLoaded_, which is ordered by address, so the kept ads
  // stay in server order.
  for (const auto& ad : nativeAds_) {
    ad->setDelegate({});  // ads still loading report to nobody
    if (nativeAdsLoaded_.count(ad.get())) kept.push_back(ad);
  }
  std::vector<std::shared_ptr<VVAdImage>> awaited;
  for (const auto& ad : kept) {
    VVNativeAd::awaitImagesByCachePolicy(ad->dataModel().get(), mediaCachePolicy_, awaited);
  }
  const unsigned version = version_;
  std::weak_ptr<VVNativeAdsManager> weakSelf = weak_from_this();
  // The callback owns the kept ads but holds the manager weakly, so a pending image wait does not
  // keep the manager alive.
  VVAdImage::loadBlurredImagesAsync(
      awaited, [weakSelf, version, kept](VVAdImage::ImagesByType, VVAdImage::ImagesByURL) {
        auto self = weakSelf.lock();
        // A newer answer has overtaken this one: its set is not delivered.
        if (self && self->version_ == version) self->imagesAllCached(kept);
      });
  // The interval runs from the end of the loads and does not wait for the images.
  scheduleRefresh();
}

// The new set and the reset position are in place before the delegate is called, so it can call
// nextNativeAd from within nativeAdsLoaded.
void VVNativeAdsManager::imagesAllCached(std::vector<std::shared_ptr<VVNativeAd>> ads) {
  currentNativeAds_ = std::move(ads);
  currentNativeAdPos_ = kNoPosition;
  nativeAds_.clear();
  nativeAdsLoaded_.clear();
  valid_ = true;
  if (auto d = delegate()) d->nativeAdsLoaded();
}

// The position is not wrapped at the set size, which is how a first pass is told from later ones:
// with three ads, positions 0 to 2 give the ads themselves and position 3 gives a copy of ad 3 % 3
// = 0.
std::shared_ptr<VVNativeAd> VVNativeAdsManager::nextNativeAd() {
  if (currentNativeAds_.empty()) return nullptr;
  ++currentNativeAdPos_;  // from no position to 0
  const auto& ad = currentNativeAds_[currentNativeAdPos_ % currentNativeAds_.size()];
  // Every ad handed out is an object of its own, which its own view can be registered with.
  return currentNativeAdPos_ < currentNativeAds_.size() ? ad : ad->copy();
}

// The stored interval survives behind the flag, but nothing clears the flag, so later answers
// cannot turn reloading back on.
void VVNativeAdsManager::disableAutoRefresh() {
  refreshDisabled_ = true;
  invalidateRefresh();
}

std::int32_t VVNativeAdsManager::refreshInterval() const {
  return refreshDisabled_ ? -1 : refreshInterval_;
}

void VVNativeAdsManager::updateRefreshInterval(std::int32_t interval) {
  refreshInterval_ = interval == 0 ? kDefaultRefreshInterval : interval;
}

void VVNativeAdsManager::scheduleRefresh() {
  const std::int32_t interval = refreshInterval();
  // Covers both the -1 of a disabled refresh and a negative interval from the placement.
  if (interval <= 0) return;
  std::weak_ptr<VVNativeAdsManager> weakSelf = weak_from_this();
  refreshTimer_ = VVTimer::scheduledTimerWithTimeInterval(interval, false, [weakSelf] {
    if (auto self = weakSelf.lock()) self->loadAds();
  });
}

void VVNativeAdsManager::invalidateRefresh() {
  if (refreshTimer_) refreshTimer_->invalidate();
  refreshTimer_.reset();
}

void VVNativeAdsManager::startObservingNotifications() {
  if (observingNotificaions_) return;
  observingNotificaions_ = true;
  // shared_from_this needs an owning shared_ptr, which does not exist during construction, so
  // observing starts with the first load.
  VVAdUtility::startObservingNotifications(shared_from_this(),
                                           &VVNativeAdsManager::onApplicationBackgrounded,
                                           &VVNativeAdsManager::onApplicationForegrounded);
}

void VVNativeAdsManager::stopObservingNotifications() {
  // Takes the raw pointer because the destructor calls this, when shared_from_this no longer
  // works.
  VVAdUtility::stopObservingNotifications(this);
}
