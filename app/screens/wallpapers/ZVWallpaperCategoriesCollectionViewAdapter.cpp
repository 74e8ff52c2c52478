/*
 * Feeds the categories grid from an optional list and passes taps on to a delegate. An unset list
 * and an empty one both give zero items. Filling a cell and handling a tap both go through
 * categoryAt(), so a path outside the list gives a cell without new content or an ignored tap. The
 * cell size depends on the grid's width alone.
 */
#include "app/screens/wallpapers/ZVWallpaperCategoriesCollectionViewAdapter.h"

#include "app/screens/wallpapers/WallpaperLayout.h"
#include "app/screens/wallpapers/WallpaperText.h"
#include "app/screens/wallpapers/ZVWallpapersCategoryCell.h"
#include "platform/ui/ImageLoader.h"

using platform::ui::CollectionView;
using platform::ui::IndexPath;
using platform::ui::Size;

// A grid 320 wide gives w = 320 × 0.5 − 15 = 145 and h = 145 × 1.965, about 284.925. Two such
// cells take 290, which leaves 30 for margins and the gap.
Size ZVWallpaperCategoriesCollectionViewAdapter::cellSizeForWidth(double width) {
  // Both factors single, their product rounded to single.
  const double w = wallpaper_layout::singlePrecision(width * 0.5 - 15);
  return {w, wallpaper_layout::singlePrecision(w * static_cast<double>(1.965f))};
}

int ZVWallpaperCategoriesCollectionViewAdapter::numberOfItemsInSection(CollectionView&, int) {
  return categoriesArray_ ? static_cast<int>(categoriesArray_->size()) : 0;
}

ZVWallpapersCategoryPtr ZVWallpaperCategoriesCollectionViewAdapter::categoryAt(
    const IndexPath& path) const {
  if (!categoriesArray_ || path.row < 0 ||
      static_cast<std::size_t>(path.row) >= categoriesArray_->size())
    return nullptr;
  return (*categoriesArray_)[static_cast<std::size_t>(path.row)];
}

std::shared_ptr<platform::ui::CollectionViewCell>
ZVWallpaperCategoriesCollectionViewAdapter::cellForItemAtIndexPath(CollectionView& view,
                                                                   const IndexPath& path) {
  auto cell = std::static_pointer_cast<ZVWallpapersCategoryCell>(
      view.dequeueReusableCell(ZVWallpapersCategoryCell::kReuseIdentifier, path));
  // Without a category the dequeued cell is returned as it came, with neither picture nor name set
  // here.
  if (auto category = categoryAt(path)) {
    platform::ui::setImageWithURL(
        cell->categoryImageView(),
        platform::URL::fromString(category->logoURLString().value_or("")));
    cell->categoryNameLabel()->setText(wallpaperText(category->name().value_or("")));
  }
  return cell;
}

void ZVWallpaperCategoriesCollectionViewAdapter::didSelectItemAtIndexPath(CollectionView&,
                                                                          const IndexPath& path) {
  auto category = categoryAt(path);
  // The delegate is held weakly; lock() keeps it alive for the length of the call, and a tap after
  // it has gone is dropped.
  if (auto delegate = delegate_.lock(); delegate && category) delegate->categorySelected(category);
}

std::optional<Size> ZVWallpaperCategoriesCollectionViewAdapter::sizeForItemAtIndexPath(
    CollectionView& view, const IndexPath&) {
  return cellSizeForWidth(view.frame().size.width);
}
