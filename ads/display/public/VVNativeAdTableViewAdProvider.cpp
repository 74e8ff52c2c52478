/*
 * Deals ads from a manager to table rows and converts between table rows and content rows. A row's
 * first request takes the manager's next ad and stores it under its section and row, so scrolling
 * back finds the same one. The stride functions are static and keep no state; a table has to use
 * one stride for all of them, or counts and rows disagree. Ad events come in here and go out to
 * the delegate, if it is still alive.
 */
#include "ads/display/public/VVNativeAdTableViewAdProvider.h"

#include "ads/core/util/VVAdUtility.h"

using platform::ui::IndexPath;

void VVNativeAdTableViewAdProvider::requireValidManager(
    const std::shared_ptr<VVNativeAdsManager>& manager) {
  if (!manager || !manager->isValid()) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException",
                                        "native ads manager must be valid");
  }
}

std::shared_ptr<VVNativeAdTableViewAdProvider> VVNativeAdTableViewAdProvider::initWithManager(
    const std::shared_ptr<VVNativeAdsManager>& manager) {
  // Checked first, since a null manager would otherwise be dereferenced below.
  requireValidManager(manager);
  auto provider = std::make_shared<VVNativeAdTableViewAdProvider>(manager);
  manager->setDelegate(provider);
  return provider;
}

std::shared_ptr<VVNativeAdTableViewAdProvider> VVNativeAdTableViewAdProvider::init() {
  return initWithManager(VVNativeAdsManager::init());
}

std::shared_ptr<VVNativeAd> VVNativeAdTableViewAdProvider::nativeAdForRowAtIndexPath(
    const platform::ui::TableView* /*tableView*/, const IndexPath& indexPath) {
  const std::pair<int, int> key{indexPath.section, indexPath.row};
  std::shared_ptr<VVNativeAd> ad;
  if (auto it = currentIndexPathToAdMap_.find(key); it != currentIndexPathToAdMap_.end()) {
    ad = it->second;
  } else {
    ad = manager_->nextNativeAd();
    if (ad) currentIndexPathToAdMap_[key] = ad;
  }
  // Set again for a remembered ad too, so its events come here even if its delegate was changed
  // meanwhile. Needs an object owned by a shared_ptr, else the weak pointer is empty.
  if (ad) ad->setDelegate(weak_from_this());
  return ad;
}

bool VVNativeAdTableViewAdProvider::isAdCellAtIndexPath(const IndexPath& indexPath,
                                                        unsigned stride) {
  if (stride == 0) return false;
  // With stride 4, rows 3, 7 and 11 are ad rows. The wider type keeps row + 1 from overflowing.
  return (static_cast<long long>(indexPath.row) + 1) % static_cast<long long>(stride) == 0;
}

IndexPath VVNativeAdTableViewAdProvider::adjustNonAdCellIndexPath(const IndexPath& indexPath,
                                                                  unsigned stride) {
  if (isAdCellAtIndexPath(indexPath, stride)) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException",
        "tableView:adjustIndexPath:forAdStride: can only be called for non-ad cells");
  }
  if (stride == 0) return indexPath;
  const long long row = indexPath.row;
  // Takes off the ads above the row: with stride 4, row 6 has one ad before it and shows content
  // row 5. Stride 1 never gets here, as every row is then an ad row.
  return IndexPath::forRow(static_cast<int>(row - row / static_cast<long long>(stride)),
                           indexPath.section);
}

unsigned VVNativeAdTableViewAdProvider::adjustCount(unsigned count, unsigned stride) {
  // Stride 0 places no ads and stride 1 would divide by zero: the count as it is.
  if (stride <= 1 || count == 0) return count;
  // Subtracting 1 avoids an ad at the very end: with stride 4, 10 content rows give 9 / 3 = 3 ads
  // and 13 rows, while 9 give 2 ads and 11 rows.
  return (count - 1) / (stride - 1) + count;
}

void VVNativeAdTableViewAdProvider::nativeAdWillLogImpression(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdWillLogImpression(ad);
}

void VVNativeAdTableViewAdProvider::nativeAdDidClick(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdDidClick(ad);
}

void VVNativeAdTableViewAdProvider::nativeAdDidFinishHandlingClick(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdDidFinishHandlingClick(ad);
}
