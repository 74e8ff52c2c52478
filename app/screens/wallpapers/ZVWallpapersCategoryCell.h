/*
 * Declares a grid cell that owns a picture view and a label, which callers fill through its
 * accessors.
 */
#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// A category of the categories grid: its logo filling the cell above its name.
class ZVWallpapersCategoryCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "Cell";
  static constexpr double kNameHeight = 30;

  explicit ZVWallpapersCategoryCell(const platform::ui::Rect& frame = {});

  // Callers may change the label's and the picture's contents through these pointers, but they
  // cannot replace the views themselves.
  const std::shared_ptr<platform::ui::Label>& categoryNameLabel() const { return nameLabel_; }
  const std::shared_ptr<platform::ui::ImageView>& categoryImageView() const { return imageView_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::Label> nameLabel_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
};
