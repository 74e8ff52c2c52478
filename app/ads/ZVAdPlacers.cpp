/*
 * Starts native ad loading for a table and for a grid, choosing the ad unit by the clock at each
 * call. The table variant builds its own placer, whereas the grid variant uses one that must be
 * set beforehand.
 */
#include "app/ads/ZVAdPlacers.h"

#include "platform/foundation/Clock.h"

const char* ZVChooseAdUnitID(const char* firstID, const char* secondID) {
  const auto milliseconds =
      static_cast<std::int64_t>(platform::Clock::current()->now().timeIntervalSince1970() * 1000);
  // For example, 1000.125 s gives 1000125, odd, so the first ID; 1000.5 s gives 1000500, even, so
  // the second.
  return milliseconds % 2 == 0 ? secondID : firstID;
}

void ZVTableViewAdPlacer::placeAdsToTableView(
    const std::shared_ptr<platform::ui::TableView>& tableView,
    const std::shared_ptr<platform::ui::ViewController>& viewController,
    const std::string& renderingClass) {
  platform::MPStaticNativeAdRendererSettings settings;
  settings.renderingViewClass = renderingClass;
  settings.viewSizeHandler = [](double maximumWidth) {
    // A maximum width of 320 yields a 320 by 85 row.
    return platform::ui::Size{maximumWidth, kAdRowHeight};
  };
  mopubNativeAdPlacer_ = platform::MPTableViewAdPlacer::placerWithTableView(
      tableView, viewController,
      {platform::MPStaticNativeAdRenderer::rendererConfigurationWithRendererSettings(settings)});
  // Set before loading starts; it needs this object to be owned by a shared_ptr.
  mopubNativeAdPlacer_->setDelegate(weak_from_this());
  mopubNativeAdPlacer_->loadAdsForAdUnitID(ZVChooseAdUnitID(kFirstAdUnitID, kSecondAdUnitID));
}

std::string ZVCollectionViewAdPlacer::placeAdsToTableViewRenderingClass() {
  const std::string adUnitID = ZVChooseAdUnitID(kFirstAdUnitID, kSecondAdUnitID);
  // The empty answer tells the caller that no load was started.
  if (!mopubNativeAdPlacer_) return "";
  mopubNativeAdPlacer_->loadAdsForAdUnitID(adUnitID);
  return adUnitID;
}
