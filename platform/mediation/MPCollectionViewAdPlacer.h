#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mediation/MPScrollForwarding.h"
#include "platform/mediation/MPStreamAdPlacer.h"
#include "platform/ui/CollectionView.h"

namespace platform {

// What a collection placer tells its owner. Every call is optional.
class MPCollectionViewAdPlacerDelegate {
 public:
  virtual ~MPCollectionViewAdPlacerDelegate() = default;
  // An ad arrived and the collection reloaded with it.
  virtual void collectionViewAdPlacerDidPlaceAd(std::size_t /*adCount*/) {}
};

// Places native ads among the items of a collection's first section, as MPTableViewAdPlacer
// does for a table: it stands in for the collection's data source and delegate and passes the
// questions about the list's own items on with index paths of the list without ads. Ad items are
// cells of the renderer's class, of the size its handler answers for the collection's width.
// Main thread.
class MPCollectionViewAdPlacer : public ui::CollectionViewDataSource,
                                 public MPScrollForwarding<ui::CollectionViewDelegate>,
                                 public std::enable_shared_from_this<MPCollectionViewAdPlacer> {
 public:
  static std::shared_ptr<MPCollectionViewAdPlacer> placerWithCollectionView(
      const std::shared_ptr<ui::CollectionView>& collectionView,
      const std::shared_ptr<ui::ViewController>& viewController,
      std::vector<MPNativeAdRendererConfiguration> rendererConfigurations);

  void loadAdsForAdUnitID(const std::string& adUnitID) { stream_->loadAdsForAdUnitID(adUnitID); }

  std::shared_ptr<MPCollectionViewAdPlacerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPCollectionViewAdPlacerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<MPStreamAdPlacer>& stream() const { return stream_; }

  // Data source.
  int numberOfSectionsInCollectionView(ui::CollectionView& view) override;
  int numberOfItemsInSection(ui::CollectionView& view, int section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItemAtIndexPath(
      ui::CollectionView& view, const ui::IndexPath& path) override;
  ui::CollectionReusableViewPtr viewForSupplementaryElementOfKind(
      ui::CollectionView& view, const std::string& kind, const ui::IndexPath& path) override;
  // Delegate.
  bool shouldSelectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) override;
  void didSelectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) override;
  void didDeselectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) override;
  void willDisplayCell(ui::CollectionView& view, ui::CollectionViewCell& cell,
                       const ui::IndexPath& path) override;
  void didEndDisplayingCell(ui::CollectionView& view, ui::CollectionViewCell& cell,
                            const ui::IndexPath& path) override;
  std::optional<ui::Size> sizeForItemAtIndexPath(ui::CollectionView& view,
                                                 const ui::IndexPath& path) override;
  std::optional<ui::EdgeInsets> insetForSectionAtIndex(ui::CollectionView& view,
                                                       int section) override;
  std::optional<double> minimumLineSpacingForSectionAtIndex(ui::CollectionView& view,
                                                            int section) override;
  std::optional<double> minimumInteritemSpacingForSectionAtIndex(ui::CollectionView& view,
                                                                 int section) override;
  std::optional<ui::Size> referenceSizeForHeaderInSection(ui::CollectionView& view,
                                                          int section) override;
  std::optional<double> heightForHeaderInSection(ui::CollectionView& view, int section) override;

 private:
  std::optional<ui::IndexPath> original(const ui::IndexPath& path) const;
  std::shared_ptr<ui::CollectionViewDataSource> source() const { return innerSource_.lock(); }

  std::weak_ptr<ui::CollectionView> collectionView_;
  std::weak_ptr<ui::CollectionViewDataSource> innerSource_;
  std::weak_ptr<MPCollectionViewAdPlacerDelegate> delegate_;
  std::shared_ptr<MPStreamAdPlacer> stream_;
};

}  // namespace platform
