#pragma once

#include <memory>
#include <vector>

#include "app/model/ZVWallpapersCategory.h"
#include "platform/ui/CollectionView.h"

class ZVWallpaperCategoriesAdapterDelegate {
 public:
  virtual ~ZVWallpaperCategoriesAdapterDelegate() = default;
  virtual void categorySelected(const ZVWallpapersCategoryPtr& category) = 0;
};

// The categories grid's data source and delegate: one section of category cells, two columns.
class ZVWallpaperCategoriesCollectionViewAdapter : public platform::ui::CollectionViewDataSource,
                                                   public platform::ui::CollectionViewDelegate {
 public:
  using Categories = std::vector<ZVWallpapersCategoryPtr>;

  // The size of a category cell (and of a native ad in its place) in a grid `width` wide:
  // w = width × 0.5 − 15, h = w × 1.965, in single precision.
  static platform::ui::Size cellSizeForWidth(double width);

  const std::optional<Categories>& categoriesArray() const { return categoriesArray_; }
  void setCategoriesArray(Categories categories) { categoriesArray_ = std::move(categories); }
  void setDelegate(std::weak_ptr<ZVWallpaperCategoriesAdapterDelegate> d) { delegate_ = d; }

  int numberOfSectionsInCollectionView(platform::ui::CollectionView&) override { return 1; }
  int numberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;
  void didSelectItemAtIndexPath(platform::ui::CollectionView&,
                                const platform::ui::IndexPath& path) override;
  std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView& view,
                                                           const platform::ui::IndexPath&) override;

 private:
  ZVWallpapersCategoryPtr categoryAt(const platform::ui::IndexPath& path) const;

  std::optional<Categories> categoriesArray_;
  std::weak_ptr<ZVWallpaperCategoriesAdapterDelegate> delegate_;
};
