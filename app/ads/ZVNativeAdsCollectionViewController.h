#pragma once

#include <memory>
#include <string>

#include "app/screens/wallpapers/ZVNativeAdsHooks.h"
#include "platform/mediation/MPCollectionViewAdPlacer.h"

// The native-ad set-up of one wallpaper grid: made with the grid's controller and collection
// view (both held weakly), it makes the grid's collection placer when the grid's set-up asks and
// is the placer's delegate. Main thread.
class ZVNativeAdsCollectionViewController
    : public ZVNativeAdsHooks,
      public platform::MPCollectionViewAdPlacerDelegate,
      public std::enable_shared_from_this<ZVNativeAdsCollectionViewController> {
 public:
  ZVNativeAdsCollectionViewController(std::weak_ptr<platform::ui::ViewController> grid,
                                      std::weak_ptr<platform::ui::CollectionView> collectionView)
      : grid_(std::move(grid)), collectionView_(std::move(collectionView)) {}

  // A renderer configuration from the settings, a placer for the grid's collection view and
  // controller with it, this object as its delegate, and the unit's ads loaded. Nothing once the
  // grid is gone.
  void setupMopubNativeAdsForAdUnitID(const std::string& adUnitID,
                                      const platform::MPStaticNativeAdRendererSettings& settings);
  void setupNativeAdsForAdUnitID(const std::string& adUnitID,
                                 const ZVNativeAdRendererSettings& settings) override;

  const std::shared_ptr<platform::MPCollectionViewAdPlacer>& placer() const { return placer_; }

 private:
  std::weak_ptr<platform::ui::ViewController> grid_;
  std::weak_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<platform::MPCollectionViewAdPlacer> placer_;
};
