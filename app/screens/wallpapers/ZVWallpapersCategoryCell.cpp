/*
 * Builds the cell's two subviews once in the constructor and places them again on each layout
 * pass, so the split between picture and name follows the cell's current size.
 */
#include "app/screens/wallpapers/ZVWallpapersCategoryCell.h"

using platform::ui::Color;
using platform::ui::Rect;

ZVWallpapersCategoryCell::ZVWallpapersCategoryCell(const Rect& frame) : CollectionViewCell(frame) {
  imageView_ = std::make_shared<platform::ui::ImageView>();
  imageView_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  // Aspect fill can scale a picture past the view's edges, and clipping keeps it off the name.
  imageView_->setClipsToBounds(true);
  imageView_->setBackgroundColor(Color::withWhite(0.93));
  imageView_->layer().setCornerRadius(4);
  nameLabel_ = std::make_shared<platform::ui::Label>();
  nameLabel_->setFont(platform::ui::Font::boldSystemFont(14));
  nameLabel_->setTextColor(Color::withWhite(0.2));
  nameLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  contentView()->addSubview(imageView_);
  contentView()->addSubview(nameLabel_);
}

void ZVWallpapersCategoryCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  const auto size = bounds().size;
  // In a cell 150 high the picture gets 150 - 30 = 120. A cell lower than 30 gives 0, not a
  // negative height.
  imageView_->setFrame(Rect(0, 0, size.width, std::max(0.0, size.height - kNameHeight)));
  nameLabel_->setFrame(Rect(0, size.height - kNameHeight, size.width, kNameHeight));
}
