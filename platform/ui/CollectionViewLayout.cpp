/*
 * Computes where a collection view's items go and answers frame queries from the result. After an
 * invalidation, prepareIfNeeded runs prepareLayout, which walks the sections with a running offset
 * and stores attributes; the queries only read what that pass stored. The flow layout breaks items
 * into lines along either axis, while the waterfall layout stacks them in columns of equal width.
 * Both remember the bounds they were prepared for, which decides whether a later bounds change
 * calls for a new pass.
 */
#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>

#include "platform/ui/CollectionView.h"

namespace platform::ui {

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const Rect&) const {
  return false;
}

// Only drops the flag and asks the view for layout; frames are recomputed at the next
// prepareIfNeeded, so several setters in a row can share one pass. The view pointer starts out
// null, so setters also work before a view is attached.
void CollectionViewLayout::invalidateLayout() {
  valid_ = false;
  if (collectionView_) collectionView_->setNeedsLayout();
}

void CollectionViewLayout::prepareIfNeeded() {
  if (valid_) return;
  // Set before the pass: a nested call from a delegate or data source callback returns at once
  // instead of recursing, and an invalidation made during the pass is not overwritten.
  valid_ = true;
  prepareLayout();
}

void CollectionViewFlowLayout::prepareLayout() {
  items_.clear();
  contentSize_ = {};
  CollectionView* cv = collectionView();
  if (!cv) return;
  auto d = cv->collectionDelegate();
  Size bounds = cv->bounds().size;
  preparedFor_ = bounds;
  bool vertical = direction_ == ScrollDirection::Vertical;
  double along = 0;  // the scrolling axis
  int sections = cv->numberOfSections();
  for (int s = 0; s < sections; ++s) {
    EdgeInsets inset =
        d ? d->insetForSectionAtIndex(*cv, s).value_or(sectionInset_) : sectionInset_;
    double lineGap =
        d ? d->minimumLineSpacingForSectionAtIndex(*cv, s).value_or(lineSpacing_) : lineSpacing_;
    double itemGap = d ? d->minimumInteritemSpacingForSectionAtIndex(*cv, s).value_or(itemSpacing_)
                       : itemSpacing_;
    Size header =
        d ? d->referenceSizeForHeaderInSection(*cv, s).value_or(headerSize_) : headerSize_;
    // In "across" terms: the axis a line of items runs along.
    double leadAcross = vertical ? inset.left : inset.top;
    double room = vertical ? bounds.width - inset.left - inset.right
                           : bounds.height - inset.top - inset.bottom;
    along += (vertical ? header.height : header.width) + (vertical ? inset.top : inset.left);
    double across = leadAcross, lineDepth = 0;
    std::vector<CollectionViewLayoutAttributes> section;
    int count = cv->numberOfItemsInSection(s);
    for (int i = 0; i < count; ++i) {
      Size size = d ? d->sizeForItemAtIndexPath(*cv, {s, i}).value_or(itemSize_) : itemSize_;
      double extent = vertical ? size.width : size.height;
      double depth = vertical ? size.height : size.width;
      // Wraps when the item would pass the far edge, but not at the start of a line, so an item
      // wider than the room still gets placed. With inset 5, room 310 and items of 100 spaced by
      // 10, items start at 5 and 115; the third would end at 325, past 315, and wraps. The
      // tolerance keeps rounding from breaking a line that fits exactly.
      if (across > leadAcross && across + extent > leadAcross + room + 1e-6) {
        along += lineDepth + lineGap;
        across = leadAcross;
        lineDepth = 0;
      }
      Rect frame = vertical ? Rect(across, along, size.width, size.height)
                            : Rect(along, across, size.width, size.height);
      section.push_back(CollectionViewLayoutAttributes::forItem({s, i}, frame));
      across += extent + itemGap;
      lineDepth = std::max(lineDepth, depth);
    }
    along += lineDepth + (vertical ? inset.bottom : inset.right) +
             (vertical ? footerSize_.height : footerSize_.width);
    // Pushed for empty sections too, because lookups use the section number as the index.
    items_.push_back(std::move(section));
  }
  contentSize_ = vertical ? Size{bounds.width, along} : Size{along, bounds.height};
}

std::vector<CollectionViewLayoutAttributes>
CollectionViewFlowLayout::layoutAttributesForElementsInRect(const Rect& rect) const {
  std::vector<CollectionViewLayoutAttributes> out;
  for (auto& section : items_) {
    for (auto& a : section) {
      if (a.frame.intersects(rect)) out.push_back(a);
    }
  }
  return out;
}

std::optional<CollectionViewLayoutAttributes>
CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const IndexPath& p) const {
  if (p.section < 0 || p.section >= static_cast<int>(items_.size())) return std::nullopt;
  const auto& section = items_[static_cast<std::size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<int>(section.size())) return std::nullopt;
  return section[static_cast<std::size_t>(p.row)];
}

// Compares the size only, so scrolling, which moves the origin, keeps the prepared frames.
bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const Rect& b) const {
  return b.size != preparedFor_;
}

void CollectionViewWaterfallLayout::prepareLayout() {
  elements_.clear();
  contentSize_ = {};
  CollectionView* cv = collectionView();
  if (!cv) return;
  auto d = cv->collectionDelegate();
  const double width = cv->bounds().size.width;
  preparedWidth_ = width;
  const double room = width - sectionInset_.left - sectionInset_.right;
  const double columnWidth =
      std::max(0.0, (room - columnSpacing_ * (columnCount_ - 1)) / columnCount_);
  double top = 0;
  for (int s = 0, sections = cv->numberOfSections(); s < sections; ++s) {
    double header = d ? d->heightForHeaderInSection(*cv, s).value_or(headerHeight_) : headerHeight_;
    if (header > 0) {
      elements_.push_back(CollectionViewLayoutAttributes::forSupplementary(
          kCollectionElementKindSectionHeader, {s, 0}, Rect(0, top, width, header)));
    }
    top += header + sectionInset_.top;
    std::vector<double> columns(static_cast<std::size_t>(columnCount_), top);
    for (int i = 0, count = cv->numberOfItemsInSection(s); i < count; ++i) {
      // Of equally short columns the first wins, so a section starts filling from the left.
      auto shortest = std::min_element(columns.begin(), columns.end());
      auto column = static_cast<double>(shortest - columns.begin());
      Size size = d ? d->sizeForItemAtIndexPath(*cv, {s, i}).value_or(Size{}) : Size{};
      // Keeps the aspect ratio: 200 by 100 in a column of 95 becomes 47.5 high. Without a positive
      // width there is no ratio, and the height is 0.
      double height = size.width > 0 ? size.height * columnWidth / size.width : 0;
      Rect frame(sectionInset_.left + column * (columnWidth + columnSpacing_), *shortest,
                 columnWidth, height);
      elements_.push_back(CollectionViewLayoutAttributes::forItem({s, i}, frame));
      *shortest += height + itemSpacing_;
    }
    double bottom = *std::max_element(columns.begin(), columns.end());
    // Each item leaves a gap below it, so the one under the last item is taken back. An empty
    // section has none to remove.
    if (cv->numberOfItemsInSection(s) > 0) bottom -= itemSpacing_;
    top = bottom + sectionInset_.bottom;
    if (footerHeight_ > 0) {
      elements_.push_back(CollectionViewLayoutAttributes::forSupplementary(
          kCollectionElementKindSectionFooter, {s, 0}, Rect(0, top, width, footerHeight_)));
    }
    top += footerHeight_;
  }
  contentSize_ = {width, top};
}

std::vector<CollectionViewLayoutAttributes>
CollectionViewWaterfallLayout::layoutAttributesForElementsInRect(const Rect& rect) const {
  std::vector<CollectionViewLayoutAttributes> out;
  for (const auto& a : elements_) {
    if (a.frame.intersects(rect)) out.push_back(a);
  }
  return out;
}

std::optional<CollectionViewLayoutAttributes>
CollectionViewWaterfallLayout::layoutAttributesForItemAtIndexPath(const IndexPath& path) const {
  for (const auto& a : elements_) {
    // A header or footer carries index path {s, 0}, the same as the section's first item, so the
    // path alone would not tell them apart.
    if (a.representedElementKind.empty() && a.indexPath == path) return a;
  }
  return std::nullopt;
}

bool CollectionViewWaterfallLayout::shouldInvalidateLayoutForBoundsChange(
    const Rect& newBounds) const {
  return newBounds.size.width != preparedWidth_;
}

}  // namespace platform::ui
