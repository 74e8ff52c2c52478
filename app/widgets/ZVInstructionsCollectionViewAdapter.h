#pragma once

#include <string>

#include "platform/foundation/Observable.h"
#include "platform/ui/CollectionView.h"

// Serves the six instruction pages of the instructions screen, each as large as the collection
// view, and follows the horizontal scroll: currentPage changes once the scroll passes half a page.
// Main thread only.
class ZVInstructionsCollectionViewAdapter : public platform::ui::CollectionViewDataSource,
                                            public platform::ui::CollectionViewDelegate {
 public:
  static constexpr int kNumberOfPages = 6;

  // The cell identifier of a page ("CI_PlugIn" for any index outside 0 to 5).
  static std::string identifierForRow(int row);

  // Observable as "currentPage".
  platform::Observable<int> currentPage{0};

  int numberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(
      platform::ui::CollectionView& collectionView, const platform::ui::IndexPath& path) override;
  std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                           const platform::ui::IndexPath&) override;
  void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;
};
