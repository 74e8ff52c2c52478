/*
 * Builds the two kinds of cell in the wallpaper grid: a picture covering the cell, and a loading
 * cell that shows either a spinner or a retry text. setFailed() switches the loading cell between
 * its two states, and its layout pass places both views whichever one is showing.
 */
#include "app/screens/wallpapers/ZVWallpaperCollectionViewCell.h"

#include "app/screens/wallpapers/WallpaperText.h"

using platform::ui::Color;
using platform::ui::Rect;

ZVWallpaperCollectionViewCell::ZVWallpaperCollectionViewCell(const Rect& frame)
    : CollectionViewCell(frame) {
  imageView_ = std::make_shared<platform::ui::ImageView>(contentView()->bounds());
  // Aspect fill can make the picture larger than the cell in one direction; clipping cuts off what
  // reaches past the edge.
  imageView_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  imageView_->setClipsToBounds(true);
  // The frame is taken from the bounds at construction, which are empty for the default frame, so
  // the picture has to grow along with the cell.
  imageView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                  platform::ui::kAutoresizingFlexibleHeight);
  contentView()->addSubview(imageView_);
}

ZVWallpaperLoadingCell::ZVWallpaperLoadingCell(const Rect& frame) : CollectionViewCell(frame) {
  spinner_ = std::make_shared<platform::ui::ActivityIndicatorView>(
      platform::ui::ActivityIndicatorView::Style::Gray);
  retryLabel_ = std::make_shared<platform::ui::Label>();
  retryLabel_->setText(wallpaperText("WallpapersPageFailed"));
  retryLabel_->setFont(platform::ui::Font::systemFont(13));
  retryLabel_->setNumberOfLines(2);
  retryLabel_->setTextColor(Color::darkGrayColor());
  retryLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  // Matches the initial failed_ = false: text hidden, spinner running.
  retryLabel_->setHidden(true);
  contentView()->addSubview(spinner_);
  contentView()->addSubview(retryLabel_);
  spinner_->startAnimating();
}

void ZVWallpaperLoadingCell::setFailed(bool failed) {
  failed_ = failed;
  retryLabel_->setHidden(!failed);
  if (failed)
    spinner_->stopAnimating();
  else
    spinner_->startAnimating();
}

void ZVWallpaperLoadingCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  const auto size = bounds().size;
  spinner_->setCenter({size.width / 2, size.height / 2});
  retryLabel_->setFrame(Rect(0, 0, size.width, size.height));
}
