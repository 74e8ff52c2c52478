#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/core/server/VVAdProvider.h"
#include "ads/display/public/VVNativeAd.h"
#include "platform/foundation/Error.h"

class VVTimer;

// What a native ads manager tells its owner. Both calls are required.
class VVNativeAdsManagerDelegate {
 public:
  virtual ~VVNativeAdsManagerDelegate() = default;
  // A new set of ads is ready to be dealt.
  virtual void nativeAdsLoaded() = 0;
  // The request failed, its answer held no ads, or none of them loaded.
  virtual void nativeAdsFailedToLoadWithError(const platform::Error& error) = 0;
};

// Loads several native ads of one placement with one request, waits until they have loaded or
// failed (or enough have loaded) and, as its cache policy asks, for their images, then deals them
// out one at a time: the ads themselves on the first pass through the set, copies after. The set
// is reloaded on a timer (1800 s unless the placement says otherwise), which stops while the app
// is in the background; a failed reload keeps the last set. Made with make_shared. Main thread.
class VVNativeAdsManager : public VVAdProviderDelegate,
                           public VVNativeAdDelegate,
                           public std::enable_shared_from_this<VVNativeAdsManager> {
 public:
  static constexpr std::int32_t kDefaultRefreshInterval = 1800;
  static constexpr unsigned kNoPosition = std::numeric_limits<unsigned>::max();

  // None for a null placement id.
  static std::shared_ptr<VVNativeAdsManager> initWithPlacementID(
      const std::optional<std::string>& placementID, unsigned numAdsRequested);
  // The empty placement id, no ads asked for.
  static std::shared_ptr<VVNativeAdsManager> init() { return initWithPlacementID("", 0); }
  VVNativeAdsManager(std::string placementID, unsigned numAdsRequested);
  ~VVNativeAdsManager() override;
  VVNativeAdsManager(const VVNativeAdsManager&) = delete;
  VVNativeAdsManager& operator=(const VVNativeAdsManager&) = delete;

  // Cancels what runs and asks for a new set (none asked for: the failure at once).
  void loadAds();
  // Stops the request and the loads in flight and the reload timer; the delivered set stays.
  void cancel();
  // The next ad of the delivered set, in turn; null before any set was delivered.
  std::shared_ptr<VVNativeAd> nextNativeAd();
  unsigned uniqueNativeAdCount() const { return static_cast<unsigned>(currentNativeAds_.size()); }
  void disableAutoRefresh();
  // Seconds between reloads; -1 once disabled.
  std::int32_t refreshInterval() const;
  // Stores the interval; 0 means the default.
  void updateRefreshInterval(std::int32_t interval);

  std::shared_ptr<VVNativeAdsManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVNativeAdsManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  std::int32_t mediaCachePolicy() const { return mediaCachePolicy_; }
  void setMediaCachePolicy(std::int32_t policy) { mediaCachePolicy_ = policy; }
  bool isValid() const { return valid_; }
  bool isRefreshDisabled() const { return refreshDisabled_; }
  bool observingNotificaions() const { return observingNotificaions_; }
  const std::string& placementID() const { return placementID_; }
  unsigned numAdsRequested() const { return numAdsRequested_; }
  const std::shared_ptr<VVAdProvider>& adProvider() const { return adProvider_; }
  const std::shared_ptr<VVTimer>& refreshTimer() const { return refreshTimer_; }
  unsigned version() const { return version_; }
  // The ads of the answer being loaded, in server order, and how many have loaded or failed.
  const std::vector<std::shared_ptr<VVNativeAd>>& nativeAds() const { return nativeAds_; }
  std::size_t nativeAdsLoadedCount() const { return nativeAdsLoaded_.size(); }
  std::int32_t nativeAdsFailedCount() const { return nativeAdsFailedCount_; }
  const std::vector<std::shared_ptr<VVNativeAd>>& currentNativeAds() const {
    return currentNativeAds_;
  }
  unsigned currentNativeAdPos() const { return currentNativeAdPos_; }

  // Makes the provider of each request (a plain VVAdProvider unless set).
  void setAdProviderFactory(VVDisplayAdController::ProviderFactory factory) {
    providerFactory_ = std::move(factory);
  }

  // From the request.
  void onAdRequestSuccess(const std::shared_ptr<VVAdProviderResponseAds>& response) override;
  void onAdRequestError(const platform::Error& error) override;
  // Throws NSInternalInconsistencyException: no provider sends it.
  void onAdSourceRequestError(const platform::Error& error) override;
  // From the ads of the current answer; reports of any other ad (of a cancelled or overtaken
  // load) are ignored.
  void nativeAdDidLoad(VVNativeAd& ad) override;
  void nativeAdDidFailWithError(VVNativeAd& ad, const platform::Error& error) override;

  // Steps of a load, for tests.
  void adsAllLoaded();
  void imagesAllCached(std::vector<std::shared_ptr<VVNativeAd>> ads);
  void scheduleRefresh();
  void invalidateRefresh();
  void startObservingNotifications();
  void stopObservingNotifications();
  void onApplicationBackgrounded() { invalidateRefresh(); }
  void onApplicationForegrounded() { scheduleRefresh(); }

 private:
  bool isCurrentAd(const VVNativeAd& ad) const;
  // Whether every ad of the answer has loaded or failed.
  bool allAdsAnswered() const;

  bool valid_ = false;
  bool refreshDisabled_ = false;
  bool observingNotificaions_ = false;
  std::weak_ptr<VVNativeAdsManagerDelegate> delegate_;
  std::int32_t mediaCachePolicy_ = 0;
  std::string placementID_;
  std::shared_ptr<VVAdProvider> adProvider_;
  std::int32_t refreshInterval_ = kDefaultRefreshInterval;
  std::shared_ptr<VVTimer> refreshTimer_;
  unsigned version_ = 0;
  std::vector<std::shared_ptr<VVNativeAd>> nativeAds_;
  std::set<const VVNativeAd*> nativeAdsLoaded_;
  unsigned numAdsRequested_ = 0;
  std::int32_t nativeAdsFailedCount_ = 0;
  std::vector<std::shared_ptr<VVNativeAd>> currentNativeAds_;
  unsigned currentNativeAdPos_ = kNoPosition;
  VVDisplayAdController::ProviderFactory providerFactory_;
};
