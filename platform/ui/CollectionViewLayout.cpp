#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>

#include "platform/ui/CollectionView.h"

namespace platform::ui {

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const Rect&) const {
  return false;
}

void CollectionViewLayout::invalidateLayout() {
  valid_ = false;
  if (collectionView_) collectionView_->setNeedsLayout();
}

void CollectionViewLayout::prepareIfNeeded() {
  if (valid_) return;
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
      if (across > leadAcross && across + extent > leadAcross + room + 1e-6) {
        along += lineDepth + lineGap;
        across = leadAcross;
        lineDepth = 0;
      }
      Rect frame = vertical ? Rect(across, along, size.width, size.height)
                            : Rect(along, across, size.width, size.height);
      section.push_back({{s, i}, frame});
      across += extent + itemGap;
      lineDepth = std::max(lineDepth, depth);
    }
    along += lineDepth + (vertical ? inset.bottom : inset.right) +
             (vertical ? footerSize_.height : footerSize_.width);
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

bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const Rect& b) const {
  return b.size != preparedFor_;
}

}  // namespace platform::ui
