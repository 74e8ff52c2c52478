#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/screens/wallpapers/ZVNativeAdsHooks.h"
#include "app/screens/wallpapers/ZVWallpaperCatalogue.h"
#include "app/services/ZVEntityService.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace platform {
class Timer;
}
class ZVWallpaperPreviewViewController;

// One category's wallpapers in three columns, paged in 21 at a time. The paging state (the next
// page to ask for, whether one exists) lives in the category object, so it outlasts the screen.
//
// Paging: opening with page 0 asks for page 0; while a next page exists the grid ends with a
// loading cell, and showing that cell asks for the category's page. One request per category is
// in flight at a time; a reply with a next page moves the category to the requested page + 1.
// A failed page leaves the paging state as it was and turns the loading cell into a line asking
// for a tap; only that tap asks again.
//
// A press held on a wallpaper peeks its preview; holding on opens the preview screen.
// Observes the wallpaper service from creation to destruction. Main thread only.
class ZVWallpapersCollectionViewController : public platform::ui::ViewController,
                                             public ZVEntityServiceObserver,
                                             public platform::ui::CollectionViewDataSource,
                                             public platform::ui::CollectionViewDelegate {
 public:
  static constexpr const char* kAdUnitID = "2c9a6e4d13fa485b8a7d4e9f2b6c3d51";
  // How long a peek is held before the preview screen opens.
  static constexpr double kPreviewCommitDelay = 1.0;

  static std::shared_ptr<ZVWallpapersCollectionViewController> make();
  ~ZVWallpapersCollectionViewController() override;

  // The size of a wallpaper cell (and of a native ad in its place) in a grid `width` wide:
  // w = width / 3 − 10, h = w × 1.78 (in double precision, kept in single precision).
  static platform::ui::Size cellSizeForWidth(double width);
  static platform::ui::Size loadingCellSizeForWidth(double width) { return {width - 20, 40}; }

  const ZVWallpapersCategoryPtr& currentCategory() const { return currentCategory_; }
  void setCurrentCategory(ZVWallpapersCategoryPtr category) {
    currentCategory_ = std::move(category);
  }
  const std::optional<ZVWallpaperCatalogue::Wallpapers>& wallpapers() const { return wallpapers_; }
  const std::shared_ptr<platform::ui::CollectionView>& collectionView() const {
    return collectionView_;
  }
  bool pageFailed() const { return pageFailed_; }
  // Why the last page asked for could not be had; none once one came or a retry began.
  const platform::OptionalError& pageError() const { return pageError_; }
  // A page of the category's wallpapers is being asked for.
  bool pageInFlight() const;
  bool hidesBottomBarWhenPushed() const override { return true; }
  void setNativeAdsHooks(std::shared_ptr<ZVNativeAdsHooks> hooks) { adsHooks_ = std::move(hooks); }
  const std::shared_ptr<ZVNativeAdsHooks>& nativeAdsHooks() const { return adsHooks_; }

  void loadView() override;
  void viewDidLoad() override;
  void entitiesListChanged() override;
  void fetchEntities();
  void setupMopub();

  int numberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;
  void didSelectItemAtIndexPath(platform::ui::CollectionView&,
                                const platform::ui::IndexPath& path) override;
  std::optional<platform::ui::Size> sizeForItemAtIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;

  // The preview for a press at `location` (in the screen's view): the wallpaper under it, or
  // an empty preview; sourceRect() is then the pressed cell's frame.
  std::shared_ptr<ZVWallpaperPreviewViewController> previewViewControllerForLocation(
      platform::ui::Point location);
  const std::optional<platform::ui::Rect>& previewSourceRect() const { return sourceRect_; }
  void commitPreview(const std::shared_ptr<ZVWallpaperPreviewViewController>& preview);
  const std::shared_ptr<platform::ui::LongPressGestureRecognizer>& previewRecognizer() const {
    return previewRecognizer_;
  }

 private:
  ZVWallpapersCollectionViewController();
  void prepareWithCategory();
  bool showsLoadingCell() const;
  bool isLoadingRow(int row) const;
  void previewPressChanged(platform::ui::GestureRecognizer& recognizer);
  void endPeek();

  std::shared_ptr<ZVWallpaperCatalogue> catalogue_;
  ZVWallpapersCategoryPtr currentCategory_;
  std::optional<ZVWallpaperCatalogue::Wallpapers> wallpapers_;
  std::shared_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<ZVNativeAdsHooks> adsHooks_;
  bool pageFailed_ = false;
  platform::OptionalError pageError_;
  // A tapped failed page being asked again (its loading cell stays meanwhile).
  bool retrying_ = false;

  std::shared_ptr<platform::ui::LongPressGestureRecognizer> previewRecognizer_;
  std::optional<platform::ui::Rect> sourceRect_;
  std::shared_ptr<ZVWallpaperPreviewViewController> peek_;
  std::shared_ptr<platform::Timer> commitTimer_;
};
