#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"

// A GIF of the grid: its picture filling the cell.
class ZVGiffCollectionViewCell : public platform::ui::CollectionViewCell {
 public:
  using CollectionViewCell::CollectionViewCell;

  // Made on first use with the cell's bounds and added to the cell.
  const std::shared_ptr<platform::ui::ImageView>& imageView() {
    if (!imageView_) {
      imageView_ = std::make_shared<platform::ui::ImageView>(bounds());
      addSubview(imageView_);
    }
    return imageView_;
  }
  // Lays the cell out and fits the picture to the cell's bounds.
  void updateImageView() {
    layoutIfNeeded();
    imageView()->setFrame(bounds());
  }
  void applyLayoutAttributes(const platform::ui::CollectionViewLayoutAttributes&) override {
    if (imageView_) imageView_->setFrame(bounds());
  }

 private:
  std::shared_ptr<platform::ui::ImageView> imageView_;
};

// The grid's empty footer.
class ZVGiffRingtoneFooterView : public platform::ui::CollectionReusableView {
 public:
  using CollectionReusableView::CollectionReusableView;
};
