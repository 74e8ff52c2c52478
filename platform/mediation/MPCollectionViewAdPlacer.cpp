/*
 * Puts itself between a collection and its data source and delegate so that ads appear as extra
 * items in section 0. Item counts go through the stream placer, which lays out the ads, and index
 * paths coming back are translated by original() before they reach the list's own objects. Ad
 * items are answered here, from the stream's ad and renderer settings. When an ad arrives, the
 * stream's callback reloads the collection, which asks for its counts again and so takes the new
 * ad in.
 */
#include "platform/mediation/MPCollectionViewAdPlacer.h"

#include <algorithm>

#include "platform/app/ClassRegistry.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/ViewController.h"

namespace platform {

std::shared_ptr<MPCollectionViewAdPlacer> MPCollectionViewAdPlacer::placerWithCollectionView(
    const std::shared_ptr<ui::CollectionView>& collectionView,
    const std::shared_ptr<ui::ViewController>& viewController,
    std::vector<MPNativeAdRendererConfiguration> rendererConfigurations) {
  auto placer = std::make_shared<MPCollectionViewAdPlacer>();
  placer->collectionView_ = collectionView;
  // Both must be read before the placer installs itself below, or it would forward to itself. The
  // data source is held weakly, so its owner has to keep it alive; once it is gone the collection
  // shows no sections.
  placer->innerSource_ = collectionView->dataSource();
  // A delegate that is not a collection delegate becomes null here, and the delegate questions
  // then get their default answers.
  placer->innerDelegate_ =
      std::dynamic_pointer_cast<ui::CollectionViewDelegate>(collectionView->delegate());
  // The placer owns the stream and the stream keeps these callbacks, so a strong pointer in them
  // would form a cycle that never frees either.
  std::weak_ptr<MPCollectionViewAdPlacer> weak = placer;
  placer->stream_ = std::make_shared<MPStreamAdPlacer>(
      std::move(rendererConfigurations), viewController,
      [weak]() -> std::size_t {
        auto self = weak.lock();
        auto view = self ? self->collectionView_.lock() : nullptr;
        auto source = self ? self->source() : nullptr;
        // The stream asks for the count of own items, without ads. Section 0 must exist before its
        // items are asked for, and a missing collection or source counts as an empty list.
        if (!view || !source || source->numberOfSectionsInCollectionView(*view) < 1) return 0;
        return static_cast<std::size_t>(std::max(0, source->numberOfItemsInSection(*view, 0)));
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The reload comes before the delegate call, so the owner hears of the ad once the
        // collection has been told to take it in.
        if (auto view = self->collectionView_.lock()) view->reloadData();
        if (auto d = self->delegate())
          d->collectionViewAdPlacerDidPlaceAd(self->stream_->ads().size());
      });
  // Without renderer settings there is no class to draw ads with, so no ad cell is registered.
  if (const auto* settings = placer->stream_->rendererSettings()) {
    const std::string className = settings->renderingViewClass;
    collectionView->registerCell(
        placer->stream_->adCellIdentifier(),
        [className](const std::string&) -> std::shared_ptr<ui::CollectionViewCell> {
          // An unknown class name gives a plain cell: the ad's item stays blank, but the
          // collection still gets a cell for it.
          if (auto cell = ClassRegistry::shared().make<ui::CollectionViewCell>(className))
            return cell;
          MPLogError("No collection cell class " + className + " draws ads");
          return std::make_shared<ui::CollectionViewCell>();
        });
  }
  // Installed last, when the stream exists, since the methods below use it without a null check.
  collectionView->setDataSource(placer);
  collectionView->setDelegate(placer);
  return placer;
}

// Gives the path in the list without ads, or nullopt for an ad item. With ads at items 1 and 3,
// item 4 becomes 2 and item 3 gives nullopt. Other sections hold no ads and pass unchanged. The
// answer follows the layout of the latest count.
std::optional<ui::IndexPath> MPCollectionViewAdPlacer::original(const ui::IndexPath& path) const {
  if (path.section != 0) return path;
  const auto item = stream_->map().originalRow(static_cast<std::size_t>(path.row));
  if (!item) return std::nullopt;
  return ui::IndexPath::forItem(static_cast<int>(*item), 0);
}

int MPCollectionViewAdPlacer::numberOfSectionsInCollectionView(ui::CollectionView& view) {
  auto s = source();
  return s ? s->numberOfSectionsInCollectionView(view) : 0;
}

int MPCollectionViewAdPlacer::numberOfItemsInSection(ui::CollectionView& view, int section) {
  auto s = source();
  if (!s) return 0;
  const int items = s->numberOfItemsInSection(view, section);
  if (section != 0) return items;
  // Asking for the count of section 0 also lays the ads out anew, so this call must come before
  // paths of that section are translated. A negative count from the source is taken as 0 before
  // the unsigned cast.
  return static_cast<int>(
      stream_->updateForContentCount(static_cast<std::size_t>(std::max(0, items))));
}

std::shared_ptr<ui::CollectionViewCell> MPCollectionViewAdPlacer::cellForItemAtIndexPath(
    ui::CollectionView& view, const ui::IndexPath& path) {
  // A path that translates belongs to the list, and its source sees its own numbering; what
  // remains below is an ad item.
  if (auto inner = original(path)) {
    auto s = source();
    return s ? s->cellForItemAtIndexPath(view, *inner) : std::make_shared<ui::CollectionViewCell>();
  }
  auto cell = view.dequeueReusableCell(stream_->adCellIdentifier(), path);
  if (!cell) cell = std::make_shared<ui::CollectionViewCell>();
  auto ad = stream_->adAtRow(static_cast<std::size_t>(path.row));
  // The ad may be gone, or the cell's class may not implement the rendering interface; in both
  // cases the cell is returned without an ad drawn in it.
  if (auto* rendering = dynamic_cast<MPNativeAdRendering*>(cell.get()); ad && rendering) {
    ad->renderInView(cell, *rendering);
  }
  return cell;
}

ui::CollectionReusableViewPtr MPCollectionViewAdPlacer::viewForSupplementaryElementOfKind(
    ui::CollectionView& view, const std::string& kind, const ui::IndexPath& path) {
  // The path goes on untranslated, unlike those of items.
  auto s = source();
  return s ? s->viewForSupplementaryElementOfKind(view, kind, path) : nullptr;
}

bool MPCollectionViewAdPlacer::shouldSelectItemAtIndexPath(ui::CollectionView& view,
                                                           const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  // Ad items refuse selection whatever the list's delegate would say; own items without a delegate
  // are selectable.
  if (!innerPath) return false;
  return d ? d->shouldSelectItemAtIndexPath(view, *innerPath) : true;
}

void MPCollectionViewAdPlacer::didSelectItemAtIndexPath(ui::CollectionView& view,
                                                        const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  // The list's delegate never hears of an ad item, as it has no index for one. The three
  // notifications below follow the same rule.
  if (innerPath && d) d->didSelectItemAtIndexPath(view, *innerPath);
}

void MPCollectionViewAdPlacer::didDeselectItemAtIndexPath(ui::CollectionView& view,
                                                          const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  if (innerPath && d) d->didDeselectItemAtIndexPath(view, *innerPath);
}

void MPCollectionViewAdPlacer::willDisplayCell(ui::CollectionView& view,
                                               ui::CollectionViewCell& cell,
                                               const ui::IndexPath& path) {
  // The cell is passed on as it is; just the path changes.
  auto innerPath = original(path);
  auto d = inner();
  if (innerPath && d) d->willDisplayCell(view, cell, *innerPath);
}

void MPCollectionViewAdPlacer::didEndDisplayingCell(ui::CollectionView& view,
                                                    ui::CollectionViewCell& cell,
                                                    const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  if (innerPath && d) d->didEndDisplayingCell(view, cell, *innerPath);
}

std::optional<ui::Size> MPCollectionViewAdPlacer::sizeForItemAtIndexPath(
    ui::CollectionView& view, const ui::IndexPath& path) {
  if (auto innerPath = original(path)) {
    auto d = inner();
    return d ? d->sizeForItemAtIndexPath(view, *innerPath) : std::nullopt;
  }
  // An ad item is sized by the renderer's handler from the collection's current width. Without
  // settings or a handler, nullopt leaves the size open, as it does for own items without a
  // delegate.
  const auto* settings = stream_->rendererSettings();
  if (!settings || !settings->viewSizeHandler) return std::nullopt;
  return settings->viewSizeHandler(view.bounds().size.width);
}

std::optional<ui::EdgeInsets> MPCollectionViewAdPlacer::insetForSectionAtIndex(
    ui::CollectionView& view, int section) {
  // Ads add items but no sections, so section numbers need no translation in this and the
  // following methods.
  auto d = inner();
  return d ? d->insetForSectionAtIndex(view, section) : std::nullopt;
}

std::optional<double> MPCollectionViewAdPlacer::minimumLineSpacingForSectionAtIndex(
    ui::CollectionView& view, int section) {
  auto d = inner();
  return d ? d->minimumLineSpacingForSectionAtIndex(view, section) : std::nullopt;
}

std::optional<double> MPCollectionViewAdPlacer::minimumInteritemSpacingForSectionAtIndex(
    ui::CollectionView& view, int section) {
  auto d = inner();
  return d ? d->minimumInteritemSpacingForSectionAtIndex(view, section) : std::nullopt;
}

std::optional<ui::Size> MPCollectionViewAdPlacer::referenceSizeForHeaderInSection(
    ui::CollectionView& view, int section) {
  auto d = inner();
  return d ? d->referenceSizeForHeaderInSection(view, section) : std::nullopt;
}

std::optional<double> MPCollectionViewAdPlacer::heightForHeaderInSection(ui::CollectionView& view,
                                                                         int section) {
  auto d = inner();
  return d ? d->heightForHeaderInSection(view, section) : std::nullopt;
}

}  // namespace platform
