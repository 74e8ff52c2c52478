/*
 * Runs the life of one ad placement: it requests candidates, tries their adapters in order, shows
 * the one that loads and refreshes it later. An ad in progress (provider, nextAdapter_, candidate
 * list, timers) is kept apart from the current ad, so the shown ad stays until a replacement has
 * loaded. Answers from an adapter that is neither next nor current are ignored. initAd must come
 * first and only once; startAd is allowed after onAdLoaded. Timers and adapters refer back weakly,
 * so the controller must be owned by a shared_ptr.
 */
#include "ads/display/controllers/VVDisplayAdController.h"

#include "ads/core/VVAdError.h"
#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVTimer.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "platform/app/Application.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/WebView.h"

namespace {

constexpr VVAdSize kReservedPlacementSize{{-2.0f, -2.0f}};
constexpr VVAdSize kFlexibleBanner50{{-1.0f, 50.0f}};
constexpr VVAdSize kFlexibleBanner90{{-1.0f, 90.0f}};

}  // namespace

// Here weak_from_this can no longer be locked, so a timer block that still ran would do nothing.
// The clean-up stops the check, the observers and the pending request explicitly.
VVDisplayAdController::~VVDisplayAdController() {
  disableViewabilityValidator();
  stopObservingNotifications();
  invalidateCurrentAd();
  invalidateInProgressAd();
}

// Builds the text as "[VVDisplayAdController startAd:] ..." for the selector "startAd"; the colon
// is added here.
void VVDisplayAdController::raise(const char* selector, const std::string& message) const {
  throw platform::Exception("NSInternalInconsistencyException",
                            std::string("[VVDisplayAdController ") + selector + ":] " + message);
}

// --- Set-up and loading ---------------------------------------------------------------------

void VVDisplayAdController::initAd(const std::optional<std::string>& placementID,
                                   std::int32_t placementType, VVAdSize adSize, std::int32_t adType,
                                   std::shared_ptr<VVAdProvider> adProvider) {
  // Runs before any member is written, so a second initAd throws and leaves the running ad's
  // settings untouched.
  checkInitialization();
  adSizeType_ = adSize;
  placementID_ = placementID;
  placementType_ = placementType;
  // -1 marks auto refresh as switched off, and it survives set-up: disableAutoRefresh may be
  // called before initAd. Otherwise only banners get an interval; 0 means no refresh timer.
  if (refreshInterval_ != -1) {
    refreshInterval_ = placementType == VVAdPlacementTypeBanner ? kBannerRefreshInterval : 0;
  }
  adapterInitTimeoutInterval_ = kAdapterInitTimeoutInterval;
  retryCount_ = 0;
  adProvider_ = adProvider;
  // weak_from_this is empty until a shared_ptr owns the controller, which is why this happens here
  // and not in a constructor.
  if (adProvider_) adProvider_->setDelegate(weak_from_this());
  if (placementType == VVAdPlacementTypeNative) {
    environment_ = std::make_shared<VVAdEnvironmentData>(
        VVAdEnvironmentData::initForNativeAdWithPlacementId(placementID, 1));
  } else {
    environment_ = std::make_shared<VVAdEnvironmentData>(
        placementID, placementType, adSize,
        placementType == VVAdPlacementTypeInterstitial ? adType : 0);
  }
  // The environment has to exist by now, because loadAd dereferences it.
  startObservingNotifications();
  initialLoadAd(adProvider);
}

void VVDisplayAdController::checkInitialization() {
  if (initialized_) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "Ad controller was initialized more than once.");
  }
  initialized_ = true;
}

// A provider handed in from outside is asked without environment data; without one, loadAd makes
// its own. The parameter's shared_ptr also keeps the provider alive if its answer arrives during
// the call and resets adProvider_.
void VVDisplayAdController::initialLoadAd(const std::shared_ptr<VVAdProvider>& provider) {
  if (provider) {
    provider->getAdWithEnvironmentData(nullptr);
  } else {
    loadAd();
  }
}

void VVDisplayAdController::loadAd() {
  invalidateInProgressAd();
  adProvider_ = providerFactory_ ? providerFactory_(weak_from_this())
                                 : std::make_shared<VVAdProvider>(weak_from_this());
  // Past the first try of a load, the environment is told that the request is a retry. refresh()
  // sets the count back to 0, so a refresh begins as a first try.
  environment_->setRetryForPodPosition(retryCount_ > 0);
  setInitialAdViewSize(adSizeType_);
  // Hold the provider: a throttled answer arrives before this returns and may start another.
  auto provider = adProvider_;
  provider->getAdWithEnvironmentData(environment_);
}

// Two size types count as flexible, those of width -1 with height 50 or 90. The actual size is
// then worked out against the screen in its present orientation, and again on every loadAd, so a
// rotation is picked up by the next request.
void VVDisplayAdController::setInitialAdViewSize(VVAdSize adSize) {
  adSizeType_ = adSize;
  flexibleAdSize_ = VVAdUtility::isAdSizeType(adSize, kFlexibleBanner50) ||
                    VVAdUtility::isAdSizeType(adSize, kFlexibleBanner90);
  actualAdSize_ =
      VVAdUtility::sizeThatFits(VVScreen::sizeInOrientation(), flexibleAdSize_, adSize.size);
}

void VVDisplayAdController::onAdRequestSuccess(
    const std::shared_ptr<VVAdProviderResponseAds>& response) {
  const auto& placement = response->adPlacement;
  currentPlacementDefinition_ = placement->definition();
  // Without a definition the interval and viewability percentage of the previous response stay in
  // force.
  if (currentPlacementDefinition_) {
    updateRefreshInterval(currentPlacementDefinition_->refreshInterval());
    nextAdMinViewabilityPercentage_ = currentPlacementDefinition_->minViewabilityPercentage();
  }
  // Copied: the error path below clears the provider, which may own the response.
  auto candidates = placement->adCandidates();
  // With no candidates the error call does all the work: the list assigned below is empty, so the
  // walk stops at once and the second condition keeps the failure from being counted as exhausted
  // adapters too.
  if (candidates.empty()) onAdRequestError(VVAdError::getNSError(kVVAdErrorNoFill));
  nextAdsData_ = std::move(candidates);
  // startNextCandidate increments before it reads, so -1 makes index 0 the first one tried.
  nextAdsDataCurrentPos_ = -1;
  if (!tryNextAdFromList() && !nextAdsData_.empty()) {
    // The first candidate's adapter class is missing: the list counts as exhausted.
    adaptersExhausted(VVAdError::getNSError(
        kVVAdErrorInternal, "Failed to locate " + currentAdCandidate_->adapterID() + " adapter"));
  }
}

void VVDisplayAdController::onAdRequestError(const platform::Error& error) {
  // Must precede scheduleRefresh: it also cancels the refresh timer, so the reverse order would
  // leave no refresh pending after an error.
  invalidateInProgressAd();
  scheduleRefresh();
  notifyOnAdError(error);
}

// Returns true when a candidate is loading or the exhausted list has already been dealt with here,
// and false when nothing could be started and no failure was recorded. Callers handle exhaustion
// themselves only on false; doing it on true would count a retry twice.
bool VVDisplayAdController::tryNextAdFromList() {
  // An adapter that fails inside its load call is answered once the call has returned, here:
  // the walk goes on in this loop, so a long list of failing candidates nests no calls.
  std::optional<platform::Error> failure;
  // With candidates A, B and C where A and B fail inside their load calls, the third pass starts C
  // and returns true. If C fails the same way, the fourth pass finds position 3 of 3 and exhausts
  // the list with C's error.
  for (;;) {
    if (!startNextCandidate()) {
      if (!failure) return false;
      adaptersExhausted(*failure);
      return true;
    }
    if (!failureDuringLoad_) return true;
    failure = std::move(failureDuringLoad_);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    failureDuringLoad_.reset();
  }
}

// False means the end of the list or a candidate without an adapter class. Both end the walk, so
// candidates after a missing class are not tried.
bool VVDisplayAdController::startNextCandidate() {
  ++nextAdsDataCurrentPos_;
  if (nextAdsDataCurrentPos_ >= static_cast<std::int32_t>(nextAdsData_.size())) return false;
  currentAdCandidate_ = nextAdsData_[static_cast<std::size_t>(nextAdsDataCurrentPos_)];
  adProvider_.reset();
  // The local pointer keeps the adapter alive through its load call even if an answer within that
  // call resets nextAdapter_.
  auto adapter =
      VVAdAdapterManager::adapterInstanceForId(currentAdCandidate_->adapterID(), placementType_);
  nextAdapter_ = adapter;
  if (!adapter) {
    VVAdLog(2, "Failed to locate " + currentAdCandidate_->adapterID() + " adapter");
    return false;
  }
  VVAdLog(5, "Loading adapter: " + adapter->description());
  adapter->setDelegate(weak_from_this());
  nextAdapterName_ = currentAdCandidate_->adapterID();
  // Armed before the load, because an adapter may answer inside loadAdData and its answer has to
  // find the timer to cancel it.
  scheduleTimeout();
  VVAdSize size =
      currentPlacementDefinition_ ? currentPlacementDefinition_->placementSize() : VVAdSize{};
  // A placement size of -2 by -2 is not a real size: the size the owner asked for is passed
  // instead.
  if (VVAdUtility::isAdSizeType(size, kReservedPlacementSize)) size = adSizeType_;
  // The earlier value is restored rather than false, so a load nested in another adapter's load
  // call leaves the outer one marked as running.
  const bool outer = insideAdapterLoad_;
  insideAdapterLoad_ = true;
  failureDuringLoad_.reset();
  adapter->loadAdData(currentAdCandidate_->data(), size, environment_->initOrientation(),
                      placementID_, nextAdMinViewabilityPercentage_);
  insideAdapterLoad_ = outer;
  return true;
}

// Reached for failures after the load call has returned, the timeout included. The given error is
// used only if no further candidate could be started.
void VVDisplayAdController::handleAdapterFailure(const platform::Error& error) {
  if (!tryNextAdFromList()) adaptersExhausted(error);
}

// Counts whole lists, not single adapters. With a limit of 1, the first exhausted list is
// requested anew and the second is reported to the owner. The count returns to 0 when an adapter
// loads or a refresh starts.
void VVDisplayAdController::adaptersExhausted(const platform::Error& error) {
  ++retryCount_;
  if (retryCount_ <= kMaxRetries) {
    retry();
  } else {
    invalidateInProgressAd();
    notifyOnAdError(error);
  }
}

void VVDisplayAdController::scheduleTimeout() {
  if (!nextAdapter_) return;
  armTimeout(adapterInitTimeoutInterval_, platform::ui::WebView::engineStartSeconds());
}

// engineStart is the page engine's start-up total when the timer was armed. If it was 0 and reads
// 1.5 when the timer fires, the adapter gets another 1.5 seconds with 1.5 as the new mark; if the
// total has not grown by then, the adapter fails.
void VVDisplayAdController::armTimeout(double seconds, double engineStart) {
  invalidateTimeoutTimer();
  std::weak_ptr<VVDisplayAdController> weakSelf = weak_from_this();
  nextAdapterTimeoutTimer_ =
      VVTimer::scheduledTimerWithTimeInterval(seconds, false, [weakSelf, engineStart] {
        auto self = weakSelf.lock();
        if (!self || !self->nextAdapter_) return;
        // What the page engine spent starting meanwhile is given back to the adapter.
        if (const double now = platform::ui::WebView::engineStartSeconds(); now > engineStart) {
          self->armTimeout(now - engineStart, now);
          return;
        }
        // Held locally, since handling the failure replaces or clears nextAdapter_ while the
        // reference is still in use.
        auto adapter = self->nextAdapter_;
        self->adapterDidFailWithError(
            *adapter, VVAdError::getNSError(kVVAdErrorInternal,
                                            "Adapter timeout: " + self->nextAdapterName_));
      });
}

void VVDisplayAdController::invalidateTimeoutTimer() {
  if (nextAdapterTimeoutTimer_) nextAdapterTimeoutTimer_->invalidate();
  nextAdapterTimeoutTimer_.reset();
}

void VVDisplayAdController::adapterDidLoad(VVDisplayAdAdapter& adapter) {
  VVAdLog(5, "adapterDidLoad:");
  // A late answer, for instance from an adapter that already timed out, no longer matches and must
  // not replace the current ad.
  if (&adapter != nextAdapter_.get()) return;
  retryCount_ = 0;
  // The outgoing adapter loses its delegate, so it can no longer report impressions or clicks to
  // this controller.
  if (currentAdapter_) currentAdapter_->setDelegate({});
  adapterHadImpression_ = false;
  controllerHadImpression_ = false;
  currentAdapter_ = nextAdapter_;
  currentAdMinViewabilityPercentage_ = nextAdMinViewabilityPercentage_;
  // Has to follow the switch of currentAdapter_ and its percentage, which it reads. It may also
  // set controllerHadImpression_ to true, so the flags are cleared above and not after it.
  ensureViewabilityValidator();
  nextAdapter_.reset();
  invalidateTimeoutTimer();
  nextAdsData_.clear();
  nextAdsDataCurrentPos_ = -1;
  nextAdapterName_.clear();
  // Before the first start the owner is told and decides when to show the ad. After it, a
  // refreshed ad is presented straight away, without another onAdLoaded.
  if (!started_) {
    notifyOnAdLoaded();
  } else {
    notifyOnAdViewPresented();
  }
}

void VVDisplayAdController::adapterDidFailWithError(VVDisplayAdAdapter& adapter,
                                                    const platform::Error& error) {
  VVAdLog(2, "Adapter failed with error:" + error.toString());
  if (&adapter != nextAdapter_.get()) return;
  // Only recorded here; tryNextAdFromList picks it up when the load call returns.
  if (insideAdapterLoad_) {
    failureDuringLoad_ = error;
    return;
  }
  handleAdapterFailure(error);
}

void VVDisplayAdController::retry() {
  VVAdLog(5, "retry");
  invalidateInProgressAd();
  loadAd();
}

// Leaves currentAdapter_ alone, so the ad on screen survives a retry or refresh. It also stops the
// refresh timer, so callers that still want a refresh must schedule it afterwards.
void VVDisplayAdController::invalidateInProgressAd() {
  if (adProvider_) {
    adProvider_->cancel();
    adProvider_.reset();
  }
  invalidateTimeoutTimer();
  nextAdapter_.reset();
  nextAdsData_.clear();
  nextAdsDataCurrentPos_ = -1;
  invalidateRefreshTimer();
}

void VVDisplayAdController::invalidateCurrentAd() { currentAdapter_.reset(); }

// --- Showing --------------------------------------------------------------------------------

void VVDisplayAdController::startAd() {
  VVAdLog(5, "startAd");
  if (!loaded_) {
    raise("startAd", "This method may not be called until onAdLoaded has been delivered.");
  }
  started_ = true;
  // The owner receives the view or native data before the adapter is told to start.
  notifyOnAdViewPresented();
  if (currentAdapter_) currentAdapter_->startAd();
}

bool VVDisplayAdController::startAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>& rootViewController) {
  VVAdLog(5, "startAdFromRootViewController:");
  started_ = true;
  // With no loaded adapter this is false as well, so the owner gets an error instead of the
  // exception startAd raises.
  const bool shown =
      currentAdapter_ && currentAdapter_->startAdFromRootViewController(rootViewController);
  if (!shown) {
    notifyOnAdError(VVAdError::getNSError(kVVAdErrorInternal, "Interstitial failed to show"));
  } else {
    notifyOnAdViewPresented();
    // A presented interstitial counts as on screen, so the controller's half of the impression is
    // logged without waiting for a viewability check.
    viewDidAppearOnScreen();
  }
  return shown;
}

// --- Adapter calls after the load -----------------------------------------------------------

bool VVDisplayAdController::isCurrentAdapterCall(VVDisplayAdAdapter& adapter,
                                                 const char* selector) {
  VVAdLog(5, selector);
  // Checked before the adapter is compared, so any such call ahead of the first onAdLoaded throws,
  // even from an adapter that is not current. Once loaded, a call from another adapter just yields
  // false.
  if (!loaded_) {
    raise(selector, "This method may not be called until onAdLoaded has been delivered.");
  }
  return &adapter == currentAdapter_.get();
}

void VVDisplayAdController::adapterWillLogImpression(VVDisplayAdAdapter& adapter) {
  if (isCurrentAdapterCall(adapter, "adapterWillLogImpression")) logImpressionFrom(1);
}

void VVDisplayAdController::adapterDidClick(VVDisplayAdAdapter& adapter,
                                            const std::optional<std::string>& url,
                                            bool playerHandles) {
  if (!isCurrentAdapterCall(adapter, "adapterDidClick:url:playerHandles")) return;
  // Stops the pending load and the refresh timer, so the ad is not swapped while the user is away
  // on the click. adapterDidFinishHandlingClick schedules the refresh again.
  invalidateInProgressAd();
  notifyOnAdClickThruWithURL(url, playerHandles);
}

void VVDisplayAdController::adapterDidFinishHandlingClick(VVDisplayAdAdapter& adapter) {
  if (!isCurrentAdapterCall(adapter, "adapterDidFinishHandlingClick")) return;
  scheduleRefresh();
  notifyOnAdUserClose();
}

void VVDisplayAdController::adapterWillUnload(VVDisplayAdAdapter& adapter) {
  if (isCurrentAdapterCall(adapter, "adapterWillUnload")) notifyOnAdUserClose();
}

void VVDisplayAdController::adapterDidUnload(VVDisplayAdAdapter& adapter) {
  if (isCurrentAdapterCall(adapter, "adapterDidUnload")) notifyOnAdStopped();
}

// --- Impressions ----------------------------------------------------------------------------

void VVDisplayAdController::logImpressionFrom(std::int32_t source) {
  if (adapterHadImpression_ && controllerHadImpression_) return;
  if (source == 0) {
    VVAdLog(6, "Controller logged impression");
    controllerHadImpression_ = true;
  } else if (source == 1) {
    VVAdLog(6, "Adapter logged impression");
    adapterHadImpression_ = true;
    // The refresh interval runs from the adapter's impression, not from the load, so an ad that
    // has not been seen is not refreshed on this account.
    scheduleRefresh();
  }
  if (adapterHadImpression_ && controllerHadImpression_) notifyOnAdImpression();
}

bool VVDisplayAdController::viewDidAppearOnScreen() {
  logImpressionFrom(0);
  return true;
}

void VVDisplayAdController::ensureViewabilityValidator() {
  const auto view = currentAdapter_ ? currentAdapter_->adView() : nullptr;
  if (!view) {
    // Without a view, as with native ads, there is nothing to check. The controller's half is
    // taken as given and the adapter's report alone completes the impression.
    controllerHadImpression_ = true;
    return;
  }
  controllerHadImpression_ = false;
  // The old validator is stopped before it is replaced, so two checks do not run for one
  // controller.
  if (currentViewabilityValidator_) currentViewabilityValidator_->stopViewabilityCheck();
  currentViewabilityValidator_ =
      VVAdViewabilityValidator::initWithView(view, currentAdMinViewabilityPercentage_, false);
  currentViewabilityValidator_->setDelegate(weak_from_this());
  currentViewabilityValidator_->scheduleViewabilityCheck();
}

void VVDisplayAdController::disableViewabilityValidator() {
  if (currentViewabilityValidator_) currentViewabilityValidator_->stopViewabilityCheck();
}

// --- Refresh --------------------------------------------------------------------------------

void VVDisplayAdController::refresh() {
  VVAdLog(5, "refresh");
  retryCount_ = 0;
  retry();
}

void VVDisplayAdController::scheduleRefresh() { scheduleRefreshIn(refreshInterval_); }

// Zero and negative intervals set no timer and leave an existing one in place. A positive one
// replaces the pending timer, so at most one refresh is due.
void VVDisplayAdController::scheduleRefreshIn(std::int32_t seconds) {
  if (seconds <= 0) return;
  invalidateRefreshTimer();
  std::weak_ptr<VVDisplayAdController> weakSelf = weak_from_this();
  refreshTimer_ = VVTimer::scheduledTimerWithTimeInterval(seconds, false, [weakSelf] {
    if (auto self = weakSelf.lock()) self->refresh();
  });
}

// Once negative, the interval stays so: after disableAutoRefresh has stored -1, a placement
// definition that asks for 60 is ignored.
void VVDisplayAdController::updateRefreshInterval(std::int32_t interval) {
  if (refreshInterval_ >= 0) refreshInterval_ = interval;
}

void VVDisplayAdController::disableAutoRefresh() {
  updateRefreshInterval(-1);
  invalidateRefreshTimer();
}

void VVDisplayAdController::invalidateRefreshTimer() {
  if (refreshTimer_) refreshTimer_->invalidate();
  refreshTimer_.reset();
}

// --- Application state ----------------------------------------------------------------------

void VVDisplayAdController::startObservingNotifications() {
  VVAdUtility::startObservingNotifications(shared_from_this(),
                                           &VVDisplayAdController::onApplicationBackgrounded,
                                           &VVDisplayAdController::onApplicationForegrounded);
  observingNotifications_ = true;
}

// Also called from the destructor, where shared_from_this would throw; hence the raw pointer. The
// flag makes it harmless when initAd never ran.
void VVDisplayAdController::stopObservingNotifications() {
  if (!observingNotifications_) return;
  VVAdUtility::stopObservingNotifications(this);
  observingNotifications_ = false;
}

void VVDisplayAdController::onApplicationBackgrounded() { disableViewabilityValidator(); }

// Builds a new validator for the current ad instead of resuming the stopped one.
void VVDisplayAdController::onApplicationForegrounded() { ensureViewabilityValidator(); }

// --- The owner ------------------------------------------------------------------------------

void VVDisplayAdController::notifyOnAdLoaded() {
  // Set even if the owner is gone, since startAd and the adapter calls test this flag and not the
  // delegate.
  loaded_ = true;
  if (auto delegate = delegate_.lock()) delegate->onAdLoaded();
}

void VVDisplayAdController::notifyOnAdViewPresented() {
  auto delegate = delegate_.lock();
  if (!delegate || !currentAdapter_) return;
  const auto& data = currentAdapter_->nativeAdData();
  if (!data) {
    delegate->onAdViewPresented(currentAdapter_->adView());
    return;
  }
  // The owner may keep these callbacks longer than the ad lives. Held weakly, the adapter is not
  // kept alive by them, and calls made after it has been released do nothing.
  std::weak_ptr<VVDisplayAdAdapter> weakAdapter = currentAdapter_;
  delegate->onAdDataPresented(
      data,
      [weakAdapter](const platform::Value& extraData, const VVAdPostData& postData) {
        if (auto adapter = weakAdapter.lock())
          adapter->onImpressionWithExtraData(extraData, postData);
      },
      [weakAdapter](const std::shared_ptr<platform::ui::ViewController>& viewController,
                    const platform::Value& extraData) {
        if (auto adapter = weakAdapter.lock()) {
          adapter->onClickForViewController(viewController, extraData);
        }
      },
      [weakAdapter](const platform::Value& extraData) {
        if (auto adapter = weakAdapter.lock()) adapter->onVideoPlayWithExtraData(extraData);
      },
      [weakAdapter](const platform::Value& extraData) {
        if (auto adapter = weakAdapter.lock()) adapter->onVideoSkipWithExtraData(extraData);
      });
}

void VVDisplayAdController::notifyOnAdError(const platform::Error& error) {
  if (auto delegate = delegate_.lock()) delegate->onAdError(error);
}

void VVDisplayAdController::notifyOnAdImpression() {
  if (auto delegate = delegate_.lock()) delegate->onAdImpression();
}

void VVDisplayAdController::notifyOnAdStopped() {
  if (auto delegate = delegate_.lock()) delegate->onAdStopped();
}

void VVDisplayAdController::notifyOnAdUserClose() {
  if (auto delegate = delegate_.lock()) delegate->onAdUserClose();
}

void VVDisplayAdController::notifyOnAdClickThruWithURL(const std::optional<std::string>& url,
                                                       bool playerHandles) {
  VVAdLog(4, "AdClickThru occurred, clickUrl=" + url.value_or("(null)") +
                 " playerHandles=" + (playerHandles ? "YES" : "NO"));
  // Three outcomes: true without a URL is dropped; false tells the owner of the click without a
  // URL, even if one was given; true with a URL opens it here.
  if (playerHandles && !url) {
    VVAdLog(4, "Missing click URL, ignoring AdClickThru");
    return;
  }
  if (!playerHandles) {
    VVAdLog(4, "Adapter handles click, ignoring click url");
    if (auto delegate = delegate_.lock()) delegate->onAdClickThruWithURL(std::nullopt, false);
    return;
  }
  VVAdLog(4, "Controller handles click, url=" + *url);
  auto parsed = platform::URL::fromString(*url);
  // The owner hears of the click only if the URL parsed and the application opened it.
  if (!parsed || !platform::Application::sharedApplication()->openURL(*parsed)) return;
  if (auto delegate = delegate_.lock()) delegate->onAdClickThruWithURL(parsed, true);
}
