#pragma once

#include <map>
#include <memory>
#include <utility>

#include "ads/display/public/VVNativeAd.h"
#include "ads/display/public/VVNativeAdsManager.h"
#include "platform/ui/Types.h"

namespace platform::ui {
class TableView;
}

// Mixes the ads of a loaded native ads manager into a table: each ad row keeps the ad it was
// dealt until the manager delivers a new set, and the stride arithmetic places one ad after every
// (stride - 1) content rows (stride 0 places none). It takes over the manager's delegate and
// passes the ads' impressions and clicks on to its own. Made with make_shared. Main thread.
class VVNativeAdTableViewAdProvider
    : public VVNativeAdDelegate,
      public VVNativeAdsManagerDelegate,
      public std::enable_shared_from_this<VVNativeAdTableViewAdProvider> {
 public:
  // NSInvalidArgumentException "native ads manager must be valid" unless the manager has
  // delivered a set of ads.
  static std::shared_ptr<VVNativeAdTableViewAdProvider> initWithManager(
      const std::shared_ptr<VVNativeAdsManager>& manager);
  // Over a new manager, which has delivered nothing: always throws.
  static std::shared_ptr<VVNativeAdTableViewAdProvider> init();
  explicit VVNativeAdTableViewAdProvider(std::shared_ptr<VVNativeAdsManager> manager)
      : manager_(std::move(manager)) {}

  // The ad of the row: the one it was dealt, else the manager's next (none while the manager has
  // none, and then nothing is kept for the row). The table view is not read.
  std::shared_ptr<VVNativeAd> nativeAdForRowAtIndexPath(const platform::ui::TableView* tableView,
                                                        const platform::ui::IndexPath& indexPath);
  static bool isAdCellAtIndexPath(const platform::ui::IndexPath& indexPath, unsigned stride);
  // The content row a row that is not an ad row shows (NSInvalidArgumentException for an ad row).
  static platform::ui::IndexPath adjustNonAdCellIndexPath(const platform::ui::IndexPath& indexPath,
                                                          unsigned stride);
  // The table rows of `count` content rows with an ad after every (stride - 1) of them that more
  // content follows.
  static unsigned adjustCount(unsigned count, unsigned stride);

  std::shared_ptr<VVNativeAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVNativeAdDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<VVNativeAdsManager>& manager() const { return manager_; }
  // (section, row) -> the ad dealt there.
  const std::map<std::pair<int, int>, std::shared_ptr<VVNativeAd>>& currentIndexPathToAdMap()
      const {
    return currentIndexPathToAdMap_;
  }

  // From the manager: a new set empties the rows' ads; a failure keeps them.
  void nativeAdsLoaded() override { currentIndexPathToAdMap_.clear(); }
  void nativeAdsFailedToLoadWithError(const platform::Error& /*error*/) override {}
  // From the ads, passed on.
  void nativeAdWillLogImpression(VVNativeAd& ad) override;
  void nativeAdDidClick(VVNativeAd& ad) override;
  void nativeAdDidFinishHandlingClick(VVNativeAd& ad) override;

 protected:
  // NSInvalidArgumentException unless the manager has delivered a set of ads.
  static void requireValidManager(const std::shared_ptr<VVNativeAdsManager>& manager);

 private:
  std::weak_ptr<VVNativeAdDelegate> delegate_;
  std::shared_ptr<VVNativeAdsManager> manager_;
  std::map<std::pair<int, int>, std::shared_ptr<VVNativeAd>> currentIndexPathToAdMap_;
};
