/*
 * Declares a scrolling collection, the reusable views it shows and the two interfaces it talks to.
 * The data source gives counts, cells and supplementary views; the delegate hears of selection and
 * display and may override layout values. Both are held weakly, so someone else must keep them
 * alive. Factories are registered by identifier before the data source dequeues from them, and
 * views that leave the bounds go back to those queues.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/ReuseQueue.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

// Declared early because the interfaces below take it by reference before its definition.
class CollectionView;

// A view a collection shows and reuses: an item's cell or a supplementary view (a section's
// header or footer).
class CollectionReusableView : public View {
 public:
  explicit CollectionReusableView(const Rect& frame = {}) : View(frame) {}
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  virtual void prepareForReuse() {}
  // Called on each layout pass after the frame and hidden flag are set, not just for new views, so
  // an override should be cheap and repeatable.
  virtual void applyLayoutAttributes(const CollectionViewLayoutAttributes&) {}

 private:
  std::string reuseIdentifier_;
};
using CollectionReusableViewPtr = std::shared_ptr<CollectionReusableView>;

// An item of a collection: a content view, a selection state and an optional background.
class CollectionViewCell : public CollectionReusableView {
 public:
  explicit CollectionViewCell(const Rect& frame = {});
  const ViewPtr& contentView() const { return contentView_; }
  bool isSelected() const { return selected_; }
  // An override must call this one, or isSelected goes stale. It runs for each newly shown cell as
  // well as on selection changes.
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }

 private:
  ViewPtr contentView_;
  bool selected_ = false;
  bool highlighted_ = false;
};

// Its counts are cached, so after a change the collection must be told through an edit or a
// reload. The new counts must be in place before the edit is checked.
class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSectionsInCollectionView(CollectionView&) { return 1; }
  virtual int numberOfItemsInSection(CollectionView&, int section) = 0;
  // Must not answer null: the layout pass throws if it does. It is normally built on
  // dequeueReusableCell.
  virtual std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView&,
                                                                     const IndexPath&) = 0;
  // The view of a supplementary element the layout places (null: none shown).
  virtual CollectionReusableViewPtr viewForSupplementaryElementOfKind(CollectionView&,
                                                                      const std::string& kind,
                                                                      const IndexPath&) {
    return nullptr;
  }
};

// Selection and display callbacks, and the flow layout's per-item questions (nullopt: use the
// layout's own value).
class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  // Asked only for a tap that would select; neither selectItem nor a tap that deselects consults
  // it.
  virtual bool shouldSelectItemAtIndexPath(CollectionView&, const IndexPath&) { return true; }
  virtual void didSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
  // Reports deselection caused by taps, not by calls to deselectItem.
  virtual void didDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {}
  virtual void willDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
  // Also heard on reloads and edits, since those recycle cells still inside the bounds.
  virtual void didEndDisplayingCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
  virtual std::optional<Size> sizeForItemAtIndexPath(CollectionView&, const IndexPath&) {
    return std::nullopt;
  }
  virtual std::optional<EdgeInsets> insetForSectionAtIndex(CollectionView&, int) {
    return std::nullopt;
  }
  virtual std::optional<double> minimumLineSpacingForSectionAtIndex(CollectionView&, int) {
    return std::nullopt;
  }
  virtual std::optional<double> minimumInteritemSpacingForSectionAtIndex(CollectionView&, int) {
    return std::nullopt;
  }
  virtual std::optional<Size> referenceSizeForHeaderInSection(CollectionView&, int) {
    return std::nullopt;
  }
  // The waterfall layout's question.
  virtual std::optional<double> heightForHeaderInSection(CollectionView&, int) {
    return std::nullopt;
  }
};

// Items in sections, placed by a layout object. Only items inside the bounds have cells; others
// wait in a reuse queue. Edits are checked against the data source's new counts (a mismatch
// throws NSInternalInconsistencyException).
class CollectionView : public ScrollView {
 public:
  CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
  ~CollectionView() override;

  const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout);
  // Setting a source reloads at once, which also clears the selection.
  void setDataSource(std::weak_ptr<CollectionViewDataSource> d);
  // Hides the base class setter of the same name; a call through a ScrollView reference sets the
  // scroll delegate alone.
  void setDelegate(std::weak_ptr<CollectionViewDelegate> d);
  std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return delegate_.lock(); }
  bool allowsSelection() const { return allowsSelection_; }
  // Blocks taps only; selectItem still works.
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  bool allowsMultipleSelection() const { return allowsMultiple_; }
  // Switching this off leaves an existing multiple selection as it is until the next selection
  // reduces it to one.
  void setAllowsMultipleSelection(bool a) { allowsMultiple_ = a; }
  ViewPtr backgroundView() const { return backgroundView_; }
  void setBackgroundView(ViewPtr v);

  using CellFactory = ReuseQueue<CollectionViewCell>::Factory;
  void registerCell(const std::string& identifier, CellFactory factory);
  // Never null: throws when nothing is registered for the identifier.
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier,
                                                          const IndexPath& path);
  using SupplementaryFactory = ReuseQueue<CollectionReusableView>::Factory;
  void registerSupplementaryView(const std::string& kind, const std::string& identifier,
                                 SupplementaryFactory factory);
  // Never null: throws when nothing is registered for the kind and identifier.
  CollectionReusableViewPtr dequeueReusableSupplementaryView(const std::string& kind,
                                                             const std::string& identifier,
                                                             const IndexPath& path);
  // The supplementary view shown for the element, if any.
  CollectionReusableViewPtr supplementaryViewForElementKind(const std::string& kind,
                                                            const IndexPath& path);

  void reloadData();
  void reloadItems(const std::vector<IndexPath>& paths);
  // Only the section of each path and the number of paths enter the check; the item positions do
  // not.
  void insertItems(const std::vector<IndexPath>& paths);
  void deleteItems(const std::vector<IndexPath>& paths);
  void insertSections(const std::vector<int>& sections);
  void deleteSections(const std::vector<int>& sections);
  // Runs the edits and checks them together.
  void performBatchUpdates(const std::function<void()>& updates,
                           std::function<void(bool)> completion = nullptr);

  int numberOfSections();
  // A section out of range has 0 items.
  int numberOfItemsInSection(int section);
  // May run a layout pass first, and so may ask the data source for cells.
  std::vector<std::shared_ptr<CollectionViewCell>> visibleCells();
  std::vector<IndexPath> indexPathsForVisibleItems();
  std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& path);
  // The point is in the collection's own coordinates, which scroll with the content. Hidden items
  // are not hit.
  std::optional<IndexPath> indexPathForItemAtPoint(Point point);
  // Searches only the cells now in use; a recycled cell has no path.
  std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell);
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
      const IndexPath& path);

  // No path clears the selection. The delegate is not told, unlike with tapItem.
  void selectItem(const std::optional<IndexPath>& path, bool animated);
  void deselectItem(const IndexPath& path, bool animated);
  std::vector<IndexPath> indexPathsForSelectedItems() const;
  // The user's tap on an item.
  void tapItem(const IndexPath& path);
  void scrollToItem(const IndexPath& path, bool animated);

  void layoutSubviews() override;
  void setBounds(const Rect& bounds) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  // One inserted or deleted item or section: rows is true for items, and delta is 1 or -1. Three
  // inserted items make three entries.
  struct Edit {
    bool rows;
    int delta;
    int section;
  };
  void recycle(const std::function<bool(const IndexPath&)>& keep);
  void recycleAll();
  void layoutSupplementaryViews(const std::vector<CollectionViewLayoutAttributes>& attributes);
  void loadCounts();
  void checkEdits(const std::vector<Edit>& edits);

  // Holds a plain pointer back to this collection, cleared when the layout is replaced or the
  // collection destroyed.
  std::shared_ptr<CollectionViewLayout> layout_;
  std::weak_ptr<CollectionViewDataSource> dataSource_;
  std::weak_ptr<CollectionViewDelegate> delegate_;
  ReuseQueue<CollectionViewCell> reuse_;
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
  // By element kind.
  std::map<std::string, ReuseQueue<CollectionReusableView>> supplementaryReuse_;
  std::map<std::string, std::map<IndexPath, CollectionReusableViewPtr>> visibleSupplementary_;
  // May hold paths that have no cell at the moment.
  std::set<IndexPath> selected_;
  // One entry per section, meaningful only while countsLoaded_ is true.
  std::vector<int> counts_;
  bool countsLoaded_ = false;
  bool allowsSelection_ = true;
  bool allowsMultiple_ = false;
  // Above zero while performBatchUpdates runs its edits; they gather in pending_ until it returns
  // to zero.
  int batchDepth_ = 0;
  std::vector<Edit> pending_;
  ViewPtr backgroundView_;
};

}  // namespace platform::ui
