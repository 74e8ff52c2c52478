/*
 * Shows a data source's items where a layout object places them, with cells only for what the
 * layout reports inside the bounds. Item counts are loaded on first need and cached; reloadData
 * drops them, and edits replace them after a consistency check. Both recycle the shown views,
 * clear the selection and invalidate the layout. The next layoutSubviews prepares the layout,
 * takes its content size, recycles what is no longer wanted, asks the data source for missing
 * cells and then places supplementary views. Selection is stored by index path, apart from the
 * cells, so it survives scrolling.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

namespace platform::ui {

CollectionViewCell::CollectionViewCell(const Rect& frame) : CollectionReusableView(frame) {
  contentView_ = std::make_shared<View>(bounds());
  // Layout passes resize the cell through setFrame; the flexible mask makes the content view
  // follow.
  contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
  contentView_->setBackgroundColor(std::nullopt);
  addSubview(contentView_);
}

CollectionView::CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout)
    : ScrollView(frame) {
  setBackgroundColor(Color::blackColor());
  setCollectionViewLayout(std::move(layout));
}

CollectionView::~CollectionView() {
  // The layout is shared and may outlive this view, so its plain back pointer must be cleared
  // here.
  if (layout_) layout_->collectionView_ = nullptr;
}

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout) {
  // Detaching comes before attaching, so passing the layout already in use also works: its pointer
  // is cleared, then set again.
  if (layout_) layout_->collectionView_ = nullptr;
  layout_ = std::move(layout);
  if (layout_) {
    layout_->collectionView_ = this;
    layout_->invalidateLayout();
  }
  setNeedsLayout();
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> d) {
  dataSource_ = std::move(d);
  // Counts, selection and shown views all describe the previous source, so none of them can be
  // kept.
  reloadData();
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> d) {
  // The delegate is kept twice: here with its full type, and in the base class for scroll
  // callbacks. A new delegate may answer the layout's size and spacing questions differently,
  // hence the invalidation.
  delegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d));
  if (layout_) layout_->invalidateLayout();
}

void CollectionView::setBackgroundView(ViewPtr v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) insertSubview(backgroundView_, 0);
}

void CollectionView::registerCell(const std::string& identifier, CellFactory factory) {
  reuse_.registerFactory(identifier, std::move(factory));
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(
    const std::string& identifier, const IndexPath&) {
  return reuse_.dequeueRegistered(identifier);
}

void CollectionView::registerSupplementaryView(const std::string& kind,
                                               const std::string& identifier,
                                               SupplementaryFactory factory) {
  supplementaryReuse_[kind].registerFactory(identifier, std::move(factory));
}

CollectionReusableViewPtr CollectionView::dequeueReusableSupplementaryView(
    const std::string& kind, const std::string& identifier, const IndexPath&) {
  return supplementaryReuse_[kind].dequeueRegistered(identifier);
}

CollectionReusableViewPtr CollectionView::supplementaryViewForElementKind(const std::string& kind,
                                                                          const IndexPath& path) {
  // Runs a pending layout first, so the answer matches the current data and bounds.
  layoutIfNeeded();
  auto views = visibleSupplementary_.find(kind);
  if (views == visibleSupplementary_.end()) return nullptr;
  auto it = views->second.find(path);
  return it == views->second.end() ? nullptr : it->second;
}

void CollectionView::loadCounts() {
  // Set before the data source is asked, so a source that calls numberOfSections while answering
  // reads the cache instead of starting another load.
  countsLoaded_ = true;
  counts_.clear();
  auto ds = dataSource();
  // No data source means no sections, and negative answers count as zero.
  int sections = ds ? std::max(0, ds->numberOfSectionsInCollectionView(*this)) : 0;
  for (int s = 0; s < sections; ++s)
    counts_.push_back(std::max(0, ds->numberOfItemsInSection(*this, s)));
}

int CollectionView::numberOfSections() {
  if (!countsLoaded_) loadCounts();
  return static_cast<int>(counts_.size());
}

int CollectionView::numberOfItemsInSection(int section) {
  if (!countsLoaded_) loadCounts();
  if (section < 0 || section >= static_cast<int>(counts_.size())) return 0;
  return counts_[static_cast<std::size_t>(section)];
}

// Moves the cells whose path fails keep into the reuse queue and tells the delegate about them.
// The delegate is locked once, so it stays alive for the whole pass.
void CollectionView::recycle(const std::function<bool(const IndexPath&)>& keep) {
  auto d = collectionDelegate();
  reuse_.recycle(visible_, keep, [&](CollectionViewCell& cell, const IndexPath& path) {
    if (d) d->didEndDisplayingCell(*this, cell, path);
  });
}

void CollectionView::recycleAll() {
  recycle([](const IndexPath&) { return false; });
  // With nothing wanted, the shown views of each kind are recycled.
  layoutSupplementaryViews({});
}

void CollectionView::layoutSupplementaryViews(
    const std::vector<CollectionViewLayoutAttributes>& attributes) {
  std::map<std::string, std::map<IndexPath, CollectionViewLayoutAttributes>> wanted;
  // Groups by kind, then path; if the layout names an element twice, the later attributes win.
  for (const auto& a : attributes) wanted[a.representedElementKind][a.indexPath] = a;
  for (auto& [kind, views] : visibleSupplementary_) {
    // Indexing creates an empty entry for a kind the layout no longer mentions, so the views of
    // that kind are all recycled.
    auto& kindWanted = wanted[kind];
    supplementaryReuse_[kind].recycle(
        views, [&](const IndexPath& p) { return kindWanted.count(p) > 0; },
        [](CollectionReusableView&, const IndexPath&) {});
  }
  auto ds = dataSource();
  for (auto& [kind, placed] : wanted) {
    auto& views = visibleSupplementary_[kind];
    for (auto& [p, a] : placed) {
      auto& view = views[p];
      if (!view) {
        view = ds ? ds->viewForSupplementaryElementOfKind(*this, kind, p) : nullptr;
        if (!view) {
          // The lookup above made an empty slot. Removing it keeps null views out of the map, and
          // the source is asked again on the next pass.
          views.erase(p);
          continue;
        }
        addSubview(view);
      }
      view->setFrame(a.frame);
      view->setHidden(a.hidden);
      view->applyLayoutAttributes(a);
    }
  }
}

void CollectionView::reloadData() {
  recycleAll();
  // Paths may mean other items after a reload. The delegate hears no deselection for them.
  selected_.clear();
  countsLoaded_ = false;
  if (layout_) layout_->invalidateLayout();
  setNeedsLayout();
}

void CollectionView::reloadItems(const std::vector<IndexPath>& paths) {
  std::set<IndexPath> reloaded(paths.begin(), paths.end());
  // Recycled cells leave visible_, so a later layout pass finds them missing and asks the data
  // source again. Counts and selection stay, and a selected item's new cell is marked selected.
  recycle([&](const IndexPath& p) { return reloaded.count(p) == 0; });
  if (layout_) layout_->invalidateLayout();
}

// Compares the cached counts with the data source's new ones, adjusted by the edits, and then
// redraws from scratch: the edits serve only for the check and do not move individual cells.
void CollectionView::checkEdits(const std::vector<Edit>& edits) {
  // Without earlier counts there is nothing to compare with, so this becomes a plain reload.
  if (!countsLoaded_) {
    reloadData();
    return;
  }
  auto old = counts_;
  loadCounts();
  auto fresh = counts_;
  // loadCounts has overwritten the cache; restoring the old values means a failed check throws
  // with the former counts in place.
  counts_ = old;  // kept until the edits prove consistent
  int sectionDelta = 0;
  std::map<int, int> itemDelta;
  for (auto& e : edits) {
    if (e.rows) {
      itemDelta[e.section] += e.delta;
    } else {
      sectionDelta += e.delta;
    }
  }
  auto fail = [](const std::string& why) {
    throw Exception("NSInternalInconsistencyException", "Invalid update: " + why);
  };
  // Starting from 2 sections, inserting two and deleting one gives a delta of 1, so the source
  // must now report 3.
  if (static_cast<int>(fresh.size()) != static_cast<int>(old.size()) + sectionDelta) {
    fail("invalid number of sections");
  }
  // A changed number of sections shifts their indices, so items are compared only when the net
  // change is zero. A section of 5 with two insertions and one deletion must report 6; an unedited
  // section gets a delta of 0 from the map.
  if (sectionDelta == 0) {
    for (std::size_t s = 0; s < old.size(); ++s) {
      if (fresh[s] != old[s] + itemDelta[static_cast<int>(s)]) {
        fail("invalid number of items in section " + std::to_string(s));
      }
    }
  }
  counts_ = std::move(fresh);
  recycleAll();
  selected_.clear();
  if (layout_) layout_->invalidateLayout();
  setNeedsLayout();
}

void CollectionView::insertItems(const std::vector<IndexPath>& paths) {
  for (auto& p : paths) pending_.push_back({true, 1, p.section});
  // Outside a batch the edit is checked at once. The exchange empties pending_ before the check,
  // so a throw leaves no old edits to spoil the next one.
  if (batchDepth_ == 0) checkEdits(std::exchange(pending_, {}));
}

void CollectionView::deleteItems(const std::vector<IndexPath>& paths) {
  for (auto& p : paths) pending_.push_back({true, -1, p.section});
  if (batchDepth_ == 0) checkEdits(std::exchange(pending_, {}));
}

void CollectionView::insertSections(const std::vector<int>& sections) {
  for (int s : sections) pending_.push_back({false, 1, s});
  if (batchDepth_ == 0) checkEdits(std::exchange(pending_, {}));
}

void CollectionView::deleteSections(const std::vector<int>& sections) {
  for (int s : sections) pending_.push_back({false, -1, s});
  if (batchDepth_ == 0) checkEdits(std::exchange(pending_, {}));
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates,
                                         std::function<void(bool)> completion) {
  ++batchDepth_;
  if (updates) updates();
  --batchDepth_;
  // Nested batches only lower the depth; the outermost one checks the edits gathered by all of
  // them.
  if (batchDepth_ == 0) checkEdits(std::exchange(pending_, {}));
  // Runs before this method returns, and not at all if the check above throws.
  if (completion) completion(true);
}

void CollectionView::setBounds(const Rect& b) {
  // Asked before the base class stores the new bounds, so the layout can still compare them with
  // the current ones.
  if (layout_ && layout_->shouldInvalidateLayoutForBoundsChange(b)) layout_->invalidateLayout();
  ScrollView::setBounds(b);
}

void CollectionView::layoutSubviews() {
  if (!layout_) return;
  if (!countsLoaded_) loadCounts();
  layout_->prepareIfNeeded();
  Size content = layout_->collectionViewContentSize();
  if (content != contentSize()) setContentSize(content);
  // Bounds move with the content offset, so using them as the frame keeps the background still
  // while items scroll.
  if (backgroundView_) backgroundView_->setFrame(bounds());
  std::vector<CollectionViewLayoutAttributes> supplementary;
  std::map<IndexPath, CollectionViewLayoutAttributes> wanted;
  for (auto& a : layout_->layoutAttributesForElementsInRect(bounds())) {
    if (a.representedElementKind.empty()) {
      wanted[a.indexPath] = a;
    } else {
      supplementary.push_back(a);
    }
  }
  // Recycling comes before new cells are requested, so a cell that has just scrolled out can serve
  // an item scrolling in.
  recycle([&](const IndexPath& p) { return wanted.count(p) > 0; });
  auto d = collectionDelegate();
  auto ds = dataSource();
  for (auto& [p, a] : wanted) {
    auto& cell = visible_[p];
    bool fresh = !cell;
    if (fresh) {
      cell = ds ? ds->cellForItemAtIndexPath(*this, p) : nullptr;
      if (!cell) {
        // The lookup created an empty slot; it is removed before throwing so that later lookups do
        // not find a null cell.
        visible_.erase(p);
        throw Exception("NSInternalInconsistencyException",
                        "the collection's data source answered no cell for item " +
                            std::to_string(p.row) + " of section " + std::to_string(p.section));
      }
      // A reused cell may still carry the selection of its former item.
      cell->setSelected(selected_.count(p) > 0);
      addSubview(cell);
    }
    cell->setFrame(a.frame);
    cell->setAlpha(a.alpha);
    cell->setHidden(a.hidden);
    cell->applyLayoutAttributes(a);
    // Comes last, so the delegate sees the cell already placed, and only when the cell is new to
    // this path.
    if (fresh && d) d->willDisplayCell(*this, *cell, p);
  }
  layoutSupplementaryViews(supplementary);
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() {
  layoutIfNeeded();
  std::vector<std::shared_ptr<CollectionViewCell>> out;
  // Goes in index path order, as indexPathsForVisibleItems does, so the two results match entry by
  // entry.
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() {
  layoutIfNeeded();
  std::vector<IndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(const IndexPath& p) {
  layoutIfNeeded();
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForItemAtIndexPath(
    const IndexPath& p) {
  if (!layout_) return std::nullopt;
  if (!countsLoaded_) loadCounts();
  // Only the layout is prepared, not the cells, so items outside the bounds can be asked about
  // too.
  layout_->prepareIfNeeded();
  return layout_->layoutAttributesForItemAtIndexPath(p);
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point point) {
  if (!layout_) return std::nullopt;
  if (!countsLoaded_) loadCounts();
  layout_->prepareIfNeeded();
  // The layout answers for rectangles, so the point becomes a tiny one; the exact containment test
  // follows because a frame can meet that rectangle without holding the point.
  for (auto& a : layout_->layoutAttributesForElementsInRect(Rect(point.x, point.y, 0.001, 0.001))) {
    if (a.frame.contains(point) && !a.hidden) return a.indexPath;
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) {
  for (auto& [p, c] : visible_) {
    if (c.get() == &cell) return p;
  }
  return std::nullopt;
}

void CollectionView::selectItem(const std::optional<IndexPath>& path, bool animated) {
  if (!path) {
    // Walks a copy, because deselectItem erases from selected_ during the loop.
    for (auto p : std::set<IndexPath>(selected_)) deselectItem(p, animated);
    return;
  }
  if (!allowsMultiple_) {
    for (auto p : std::set<IndexPath>(selected_)) {
      if (p != *path) deselectItem(p, animated);
    }
  }
  selected_.insert(*path);
  // An item without a cell is only recorded; layoutSubviews marks its cell when one appears.
  if (auto it = visible_.find(*path); it != visible_.end()) it->second->setSelected(true);
}

void CollectionView::deselectItem(const IndexPath& path, bool) {
  selected_.erase(path);
  if (auto it = visible_.find(path); it != visible_.end()) it->second->setSelected(false);
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
  return {selected_.begin(), selected_.end()};
}

void CollectionView::tapItem(const IndexPath& path) {
  // The attributes lookup also tests existence: a path the layout does not know is ignored.
  if (!allowsSelection_ || !layoutAttributesForItemAtIndexPath(path)) return;
  auto d = collectionDelegate();
  if (allowsMultiple_ && selected_.count(path)) {
    deselectItem(path, false);
    if (d) d->didDeselectItemAtIndexPath(*this, path);
    return;
  }
  // Asked before anything changes, so a refusal leaves the former selection intact.
  if (d && !d->shouldSelectItemAtIndexPath(*this, path)) return;
  if (!allowsMultiple_) {
    // selectItem would also drop the other items, but silently; doing it here lets the delegate
    // hear each deselection before the new selection.
    for (auto p : std::set<IndexPath>(selected_)) {
      if (p == path) continue;
      deselectItem(p, false);
      if (d) d->didDeselectItemAtIndexPath(*this, p);
    }
  }
  selectItem(path, false);
  if (d) d->didSelectItemAtIndexPath(*this, path);
}

void CollectionView::touchesEnded(const std::vector<Touch>& touches) {
  // A touch that scrolled the view must not select an item as well. Below, touches must not be
  // empty, since its first entry is read.
  if (isDragging() || isDecelerating()) return;
  if (auto p = indexPathForItemAtPoint(convertPointFrom(touches.front().location, nullptr))) {
    tapItem(*p);
  }
}

// Moves no further than needed: in a view 100 high at offset 0, an item from 120 to 160 gives
// offset 60, and a visible item gives no change. For an item larger than the view the far-edge
// test comes second, so its end is what shows.
void CollectionView::scrollToItem(const IndexPath& path, bool animated) {
  auto a = layoutAttributesForItemAtIndexPath(path);
  if (!a) return;
  Rect b = bounds();
  Point o = contentOffset();
  if (a->frame.minX() < o.x) o.x = a->frame.minX();
  if (a->frame.maxX() > o.x + b.width()) o.x = a->frame.maxX() - b.width();
  if (a->frame.minY() < o.y) o.y = a->frame.minY();
  if (a->frame.maxY() > o.y + b.height()) o.y = a->frame.maxY() - b.height();
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  // Keeps the target inside the scrollable range; std::clamp needs each lower limit to be no
  // greater than its upper one.
  setContentOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)}, animated);
}

}  // namespace platform::ui
