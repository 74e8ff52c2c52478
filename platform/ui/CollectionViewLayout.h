#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Types.h"

namespace platform::ui {

class CollectionView;

// The kinds of a section's supplementary views.
inline constexpr const char* kCollectionElementKindSectionHeader =
    "UICollectionElementKindSectionHeader";
inline constexpr const char* kCollectionElementKindSectionFooter =
    "UICollectionElementKindSectionFooter";

struct CollectionViewLayoutAttributes {
  IndexPath indexPath;
  Rect frame;
  double alpha = 1;
  int zIndex = 0;
  bool hidden = false;
  // Empty for an item's cell, else the kind of the supplementary view.
  std::string representedElementKind;

  static CollectionViewLayoutAttributes forItem(IndexPath path, Rect frame) {
    CollectionViewLayoutAttributes a;
    a.indexPath = path;
    a.frame = frame;
    return a;
  }
  static CollectionViewLayoutAttributes forSupplementary(std::string kind, IndexPath path,
                                                         Rect frame) {
    auto a = forItem(path, frame);
    a.representedElementKind = std::move(kind);
    return a;
  }
};

// Places the items of a collection view. prepareLayout runs before the attributes are asked for,
// after each invalidation. Subclasses (waterfalls, pages) override the four queries.
class CollectionViewLayout {
 public:
  virtual ~CollectionViewLayout() = default;
  CollectionView* collectionView() const { return collectionView_; }

  virtual void prepareLayout() {}
  virtual Size collectionViewContentSize() const = 0;
  virtual std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(
      const Rect& rect) const = 0;
  virtual std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
      const IndexPath& path) const = 0;
  // Whether a change of the collection view's bounds (size or offset) needs a new layout.
  virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const;
  void invalidateLayout();
  bool isValid() const { return valid_; }
  void prepareIfNeeded();

 private:
  friend class CollectionView;
  CollectionView* collectionView_ = nullptr;
  bool valid_ = false;
};

// Items in lines: rows that wrap (vertical scrolling) or columns that wrap (horizontal), each
// section framed by its insets and optional header and footer. Sizes and spacings come from the
// delegate when it answers, else from these properties. Items are packed from the leading edge
// with the minimum spacing between them.
class CollectionViewFlowLayout : public CollectionViewLayout {
 public:
  enum class ScrollDirection { Vertical, Horizontal };

  Size itemSize() const { return itemSize_; }
  void setItemSize(Size s) { itemSize_ = s, invalidateLayout(); }
  double minimumLineSpacing() const { return lineSpacing_; }
  void setMinimumLineSpacing(double v) { lineSpacing_ = v, invalidateLayout(); }
  double minimumInteritemSpacing() const { return itemSpacing_; }
  void setMinimumInteritemSpacing(double v) { itemSpacing_ = v, invalidateLayout(); }
  EdgeInsets sectionInset() const { return sectionInset_; }
  void setSectionInset(EdgeInsets e) { sectionInset_ = e, invalidateLayout(); }
  ScrollDirection scrollDirection() const { return direction_; }
  void setScrollDirection(ScrollDirection d) { direction_ = d, invalidateLayout(); }
  Size headerReferenceSize() const { return headerSize_; }
  void setHeaderReferenceSize(Size s) { headerSize_ = s, invalidateLayout(); }
  Size footerReferenceSize() const { return footerSize_; }
  void setFooterReferenceSize(Size s) { footerSize_ = s, invalidateLayout(); }

  void prepareLayout() override;
  Size collectionViewContentSize() const override { return contentSize_; }
  std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(
      const Rect& rect) const override;
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
      const IndexPath& path) const override;
  bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const override;

 private:
  Size itemSize_{50, 50};
  double lineSpacing_ = 10;
  double itemSpacing_ = 10;
  EdgeInsets sectionInset_;
  ScrollDirection direction_ = ScrollDirection::Vertical;
  Size headerSize_;
  Size footerSize_;
  Size contentSize_;
  Size preparedFor_;
  std::vector<std::vector<CollectionViewLayoutAttributes>> items_;
};

// Items in columns of equal width, each item put into the shortest column so far (a waterfall);
// an item's height follows its size from the delegate scaled to the column width. Each section
// has a header of headerHeight (or the delegate's height) across the whole width, the insets
// around its items, and a footer of footerHeight; headers and footers of a positive height are
// supplementary elements of the section-header and section-footer kinds.
class CollectionViewWaterfallLayout : public CollectionViewLayout {
 public:
  int columnCount() const { return columnCount_; }
  void setColumnCount(int n) { columnCount_ = std::max(1, n), invalidateLayout(); }
  double minimumColumnSpacing() const { return columnSpacing_; }
  void setMinimumColumnSpacing(double v) { columnSpacing_ = v, invalidateLayout(); }
  double minimumInteritemSpacing() const { return itemSpacing_; }
  void setMinimumInteritemSpacing(double v) { itemSpacing_ = v, invalidateLayout(); }
  double headerHeight() const { return headerHeight_; }
  void setHeaderHeight(double v) { headerHeight_ = v, invalidateLayout(); }
  double footerHeight() const { return footerHeight_; }
  void setFooterHeight(double v) { footerHeight_ = v, invalidateLayout(); }
  EdgeInsets sectionInset() const { return sectionInset_; }
  void setSectionInset(EdgeInsets e) { sectionInset_ = e, invalidateLayout(); }

  void prepareLayout() override;
  Size collectionViewContentSize() const override { return contentSize_; }
  std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(
      const Rect& rect) const override;
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
      const IndexPath& path) const override;
  bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const override;

 private:
  int columnCount_ = 2;
  double columnSpacing_ = 10;
  double itemSpacing_ = 10;
  double headerHeight_ = 0;
  double footerHeight_ = 0;
  EdgeInsets sectionInset_;
  Size contentSize_;
  double preparedWidth_ = 0;
  std::vector<CollectionViewLayoutAttributes> elements_;
};

}  // namespace platform::ui
