#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/VVAdDataModel.h"
#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/VVAdPlacement.h"
#include "ads/core/VVAdSize.h"
#include "ads/core/server/VVAdProvider.h"
#include "ads/core/util/VVAdPostData.h"
#include "ads/display/adapters/VVDisplayAdAdapter.h"
#include "ads/display/internal/VVAdViewabilityValidator.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/ui/View.h"

class VVTimer;

// What a display controller tells its owner (the banner view, the interstitial, the native ad).
// The optional calls do nothing by default.
class VVDisplayAdControllerDelegate {
 public:
  using ImpressionHandler =
      std::function<void(const platform::Value& extraData, const VVAdPostData& postData)>;
  using ClickHandler =
      std::function<void(const std::shared_ptr<platform::ui::ViewController>& viewController,
                         const platform::Value& extraData)>;
  using VideoHandler = std::function<void(const platform::Value& extraData)>;

  virtual ~VVDisplayAdControllerDelegate() = default;
  // An adapter loaded and the owner has not started showing.
  virtual void onAdLoaded() = 0;
  // The current adapter unloaded.
  virtual void onAdStopped() = 0;
  // A request failed, the adapters of a load failed for good, or an interstitial cannot show.
  virtual void onAdError(const platform::Error& error) = 0;
  // The current ad is a view to show.
  virtual void onAdViewPresented(const platform::ui::ViewPtr& /*view*/) {}
  // The current ad is native data; the handlers report its impression, click and video events
  // to the adapter while it lives.
  virtual void onAdDataPresented(const std::shared_ptr<VVNativeAdDataModel>& /*data*/,
                                 ImpressionHandler /*onImpression*/, ClickHandler /*onClick*/,
                                 VideoHandler /*onVideoPlay*/, VideoHandler /*onVideoSkip*/) {}
  virtual void onAdImpression() {}
  virtual void onAdClickThruWithURL(const std::optional<platform::URL>& /*url*/,
                                    bool /*playerHandles*/) {}
  virtual void onAdUserClose() {}
};

// Runs the life of one ad placement for one owner: asks the ad SDK for the placement, tries its
// candidates in server order through the adapters the registry names (10 s each), repeats a
// request whose candidates all failed up to three times, reports one impression once both the
// adapter and the on-screen check have seen the ad, handles click-throughs, and reloads the
// placement on its refresh interval. Made with make_shared; set up once. Main thread.
class VVDisplayAdController : public VVDisplayAdAdapterDelegate,
                              public VVAdProviderDelegate,
                              public VVAdViewabilityValidatorDelegate,
                              public std::enable_shared_from_this<VVDisplayAdController> {
 public:
  static constexpr std::int32_t kBannerRefreshInterval = 30;
  static constexpr std::int32_t kAdapterInitTimeoutInterval = 10;
  static constexpr std::int32_t kMaxRetries = 3;

  VVDisplayAdController() = default;
  ~VVDisplayAdController() override;
  VVDisplayAdController(const VVDisplayAdController&) = delete;
  VVDisplayAdController& operator=(const VVDisplayAdController&) = delete;

  // Set-up, once ("Ad controller was initialized more than once." otherwise), then the first
  // load: through the given provider (which holds its answer already) or a new request.
  void initAd(const std::optional<std::string>& placementID, std::int32_t placementType,
              VVAdSize adSize = {}, std::int32_t adType = 0,
              std::shared_ptr<VVAdProvider> adProvider = nullptr);

  // The owner begins showing the loaded ad (banner, native); throws before onAdLoaded.
  void startAd();
  // Presents the interstitial; false (and onAdError 2001) when it cannot.
  bool startAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController);
  // Reloads the placement; the shown ad stays until a new one loads.
  void refresh();
  void retry();
  // Turns refresh off for good (also before set-up).
  void disableAutoRefresh();
  std::int32_t minViewabilityPercentage() const { return currentAdMinViewabilityPercentage_; }

  // Makes the provider of each new request (a plain VVAdProvider unless set).
  using ProviderFactory =
      std::function<std::shared_ptr<VVAdProvider>(std::weak_ptr<VVAdProviderDelegate>)>;
  void setAdProviderFactory(ProviderFactory factory) { providerFactory_ = std::move(factory); }

  std::shared_ptr<VVDisplayAdControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVDisplayAdControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // State, for the owners and tests.
  const std::shared_ptr<VVAdProvider>& adProvider() const { return adProvider_; }
  const std::shared_ptr<VVAdEnvironmentData>& environment() const { return environment_; }
  const std::shared_ptr<VVDisplayAdAdapter>& currentAdapter() const { return currentAdapter_; }
  const std::shared_ptr<VVDisplayAdAdapter>& nextAdapter() const { return nextAdapter_; }
  const std::shared_ptr<VVAdViewabilityValidator>& currentViewabilityValidator() const {
    return currentViewabilityValidator_;
  }
  const std::shared_ptr<VVAdPlacementDefinition>& currentPlacementDefinition() const {
    return currentPlacementDefinition_;
  }
  const std::shared_ptr<VVAdCandidate>& currentAdCandidate() const { return currentAdCandidate_; }
  VVAdSize adSizeType() const { return adSizeType_; }
  bool isFlexibleAdSize() const { return flexibleAdSize_; }
  bool isInitialized() const { return initialized_; }
  bool isLoaded() const { return loaded_; }
  bool isStarted() const { return started_; }
  bool adapterHadImpression() const { return adapterHadImpression_; }
  bool controllerHadImpression() const { return controllerHadImpression_; }
  std::int32_t placementType() const { return placementType_; }
  const std::optional<std::string>& placementID() const { return placementID_; }
  std::int32_t refreshInterval() const { return refreshInterval_; }
  const std::shared_ptr<VVTimer>& refreshTimer() const { return refreshTimer_; }
  std::int32_t retryCount() const { return retryCount_; }

  // From the provider.
  void onAdRequestSuccess(const std::shared_ptr<VVAdProviderResponseAds>& response) override;
  void onAdRequestError(const platform::Error& error) override;
  // From adapters.
  void adapterDidLoad(VVDisplayAdAdapter& adapter) override;
  void adapterDidFailWithError(VVDisplayAdAdapter& adapter, const platform::Error& error) override;
  void adapterWillLogImpression(VVDisplayAdAdapter& adapter) override;
  void adapterDidClick(VVDisplayAdAdapter& adapter, const std::optional<std::string>& url,
                       bool playerHandles) override;
  void adapterDidFinishHandlingClick(VVDisplayAdAdapter& adapter) override;
  void adapterWillUnload(VVDisplayAdAdapter& adapter) override;
  void adapterDidUnload(VVDisplayAdAdapter& adapter) override;
  bool respondsToAdapterDidFinishHandlingClick() const override { return true; }
  bool respondsToAdapterWillUnload() const override { return true; }
  bool respondsToAdapterDidUnload() const override { return true; }
  // From the on-screen check: the controller's half of the impression.
  bool viewDidAppearOnScreen() override;

 private:
  void checkInitialization();
  void initialLoadAd(const std::shared_ptr<VVAdProvider>& provider);
  void loadAd();
  void setInitialAdViewSize(VVAdSize adSize);
  // Starts the next candidate's adapter (and those after it while they fail inside their load
  // call); false when none is left or its class is missing.
  bool tryNextAdFromList();
  // One step of the walk: the next candidate's adapter made and asked to load.
  bool startNextCandidate();
  // Next candidate, else the exhausted list's course.
  void handleAdapterFailure(const platform::Error& error);
  // A whole-request retry while allowed, else the owner hears the error.
  void adaptersExhausted(const platform::Error& error);
  void scheduleTimeout();
  // The adapter's time limit ends in `seconds`, but for the time the page engine spends starting
  // from now on (its count then `engineStart`): the machine's cost, not the adapter's.
  void armTimeout(double seconds, double engineStart);
  void invalidateTimeoutTimer();
  void invalidateInProgressAd();
  void invalidateCurrentAd();
  // Whether the call comes from the current adapter; throws before onAdLoaded.
  bool isCurrentAdapterCall(VVDisplayAdAdapter& adapter, const char* selector);
  void logImpressionFrom(std::int32_t source);
  void ensureViewabilityValidator();
  void disableViewabilityValidator();
  void scheduleRefresh();
  void scheduleRefreshIn(std::int32_t seconds);
  void updateRefreshInterval(std::int32_t interval);
  void invalidateRefreshTimer();
  void startObservingNotifications();
  void stopObservingNotifications();
  void onApplicationBackgrounded();
  void onApplicationForegrounded();

  void notifyOnAdLoaded();
  void notifyOnAdViewPresented();
  void notifyOnAdError(const platform::Error& error);
  void notifyOnAdImpression();
  void notifyOnAdStopped();
  void notifyOnAdUserClose();
  void notifyOnAdClickThruWithURL(const std::optional<std::string>& url, bool playerHandles);

  [[noreturn]] void raise(const char* selector, const std::string& message) const;

  std::weak_ptr<VVDisplayAdControllerDelegate> delegate_;
  ProviderFactory providerFactory_;
  std::shared_ptr<VVAdProvider> adProvider_;
  std::shared_ptr<VVAdEnvironmentData> environment_;
  std::shared_ptr<VVDisplayAdAdapter> currentAdapter_;
  std::int32_t currentAdMinViewabilityPercentage_ = 0;
  std::shared_ptr<VVAdViewabilityValidator> currentViewabilityValidator_;
  std::shared_ptr<VVAdPlacementDefinition> currentPlacementDefinition_;
  std::shared_ptr<VVAdCandidate> currentAdCandidate_;
  std::shared_ptr<VVDisplayAdAdapter> nextAdapter_;
  std::shared_ptr<VVTimer> nextAdapterTimeoutTimer_;
  std::string nextAdapterName_;
  std::int32_t adapterInitTimeoutInterval_ = kAdapterInitTimeoutInterval;
  std::vector<std::shared_ptr<VVAdCandidate>> nextAdsData_;
  std::int32_t nextAdsDataCurrentPos_ = -1;
  std::int32_t nextAdMinViewabilityPercentage_ = 0;
  VVAdSize adSizeType_;
  VVAdCGSize actualAdSize_;
  bool flexibleAdSize_ = false;
  bool initialized_ = false;
  bool loaded_ = false;
  bool started_ = false;
  bool adapterHadImpression_ = false;
  bool controllerHadImpression_ = false;
  std::int32_t placementType_ = 0;
  std::optional<std::string> placementID_;
  std::int32_t refreshInterval_ = 0;
  std::shared_ptr<VVTimer> refreshTimer_;
  std::int32_t retryCount_ = 0;
  bool observingNotifications_ = false;
  // While an adapter's load call runs, its synchronous failure waits here, so the walk goes on
  // in a loop once the call returns instead of inside it.
  bool insideAdapterLoad_ = false;
  std::optional<platform::Error> failureDuringLoad_;
};
