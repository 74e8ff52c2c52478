/*
 * Maps page numbers to cell identifiers and scroll offsets back to page numbers. Because each item
 * is as large as the collection view's frame, one page corresponds to one width of scrolling,
 * which scrollViewDidScroll relies on.
 */
#include "app/widgets/ZVInstructionsCollectionViewAdapter.h"

#include <cmath>

std::string ZVInstructionsCollectionViewAdapter::identifierForRow(int row) {
  switch (row) {
    case 1:
      return "CI_Apps";
    case 2:
      return "CI_SelectApp";
    case 3:
      return "CI_DragAndDrop";
    case 4:
      return "CI_Apply";
    case 5:
      return "CI_Sound";
    // Page 0 lands here too.
    default:
      return "CI_PlugIn";
  }
}

int ZVInstructionsCollectionViewAdapter::numberOfItemsInSection(platform::ui::CollectionView&,
                                                                int) {
  return kNumberOfPages;
}

std::shared_ptr<platform::ui::CollectionViewCell>
ZVInstructionsCollectionViewAdapter::cellForItemAtIndexPath(
    platform::ui::CollectionView& collectionView, const platform::ui::IndexPath& path) {
  return collectionView.dequeueReusableCell(identifierForRow(path.item()), path);
}

std::optional<platform::ui::Size> ZVInstructionsCollectionViewAdapter::sizeForItemAtIndexPath(
    platform::ui::CollectionView& collectionView, const platform::ui::IndexPath&) {
  return collectionView.frame().size;
}

void ZVInstructionsCollectionViewAdapter::scrollViewDidScroll(
    platform::ui::ScrollView& scrollView) {
  double width = scrollView.frame().width();
  // Without a width there is no page to work out, and the division below would be by zero.
  if (width <= 0) return;
  // At width 320, offset 159 gives floor(-0.003) + 1 = 0 and offset 160 gives 0 + 1 = 1.
  // Truncating instead of floor would turn the first into page 1.
  currentPage.set(
      static_cast<int>(std::floor((scrollView.contentOffset().x - width * 0.5) / width)) + 1);
}
