#pragma once

#include <memory>

#include "app/screens/wallpapers/ZVNativeAdsHooks.h"
#include "app/screens/wallpapers/ZVWallpaperCatalogue.h"
#include "app/screens/wallpapers/ZVWallpaperCategoriesCollectionViewAdapter.h"
#include "app/services/ZVEntityService.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

// The wallpapers tab's root: a two-column grid of the wallpaper categories (logo over name), a
// spinner until the category service first announces its list, and a category's wallpaper
// grid pushed when one is tapped. Observes the category service from creation to destruction.
// Main thread only.
class ZVWallpapersCategoryCollectionViewController : public platform::ui::ViewController,
                                                     public ZVEntityServiceObserver,
                                                     public ZVWallpaperCategoriesAdapterDelegate {
 public:
  static constexpr const char* kAdUnitID = "b7d24e1f09a3462c9e5d80f3a1c7b258";

  // Made as the storyboard makes it: registered with the current catalogue.
  static std::shared_ptr<ZVWallpapersCategoryCollectionViewController> make();
  ~ZVWallpapersCategoryCollectionViewController() override;

  const std::shared_ptr<ZVWallpaperCategoriesCollectionViewAdapter>& adapter();
  const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner();
  const std::shared_ptr<platform::ui::CollectionView>& collectionView() const {
    return collectionView_;
  }
  void setNativeAdsHooks(std::shared_ptr<ZVNativeAdsHooks> hooks) { adsHooks_ = std::move(hooks); }
  const std::shared_ptr<ZVNativeAdsHooks>& nativeAdsHooks() const { return adsHooks_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void entitiesListChanged() override;
  void categorySelected(const ZVWallpapersCategoryPtr& category) override;
  // Native ads for the grid, through the installed hooks (none without an ad SDK).
  void setupMopub();

 private:
  ZVWallpapersCategoryCollectionViewController();

  std::shared_ptr<ZVWallpaperCatalogue> catalogue_;
  std::shared_ptr<ZVWallpaperCategoriesCollectionViewAdapter> adapter_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
  std::shared_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<ZVNativeAdsHooks> adsHooks_;
};
