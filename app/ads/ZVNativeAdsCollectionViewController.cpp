/*
 * Connects a wallpaper grid to the ad placer: the grid-facing call repacks its settings into the
 * mediation framework's type and passes them to the call that makes, wires and loads the placer.
 */
#include "app/ads/ZVNativeAdsCollectionViewController.h"

void ZVNativeAdsCollectionViewController::setupMopubNativeAdsForAdUnitID(
    const std::string& adUnitID, const platform::MPStaticNativeAdRendererSettings& settings) {
  auto grid = grid_.lock();
  auto collectionView = collectionView_.lock();
  // The locked locals also keep both objects alive until the set-up is done.
  if (!grid || !collectionView) return;
  placer_ = platform::MPCollectionViewAdPlacer::placerWithCollectionView(
      collectionView, grid,
      {platform::MPStaticNativeAdRenderer::rendererConfigurationWithRendererSettings(settings)});
  // The delegate is set before the load starts, so it is in place for whatever the load reports.
  placer_->setDelegate(weak_from_this());
  placer_->loadAdsForAdUnitID(adUnitID);
}

void ZVNativeAdsCollectionViewController::setupNativeAdsForAdUnitID(
    const std::string& adUnitID, const ZVNativeAdRendererSettings& settings) {
  setupMopubNativeAdsForAdUnitID(
      adUnitID, platform::MPStaticNativeAdRendererSettings{settings.renderingViewClass,
                                                           settings.viewSizeHandler});
}
