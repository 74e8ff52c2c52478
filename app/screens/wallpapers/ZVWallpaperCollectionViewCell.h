#pragma once

#include <memory>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// A wallpaper of the grid: its preview filling the cell.
class ZVWallpaperCollectionViewCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "WallpaperCell";

  explicit ZVWallpaperCollectionViewCell(const platform::ui::Rect& frame = {});
  const std::shared_ptr<platform::ui::ImageView>& wallpaperImageView() const { return imageView_; }

 private:
  std::shared_ptr<platform::ui::ImageView> imageView_;
};

// The grid's last cell while a next page exists: a spinner while the page loads; after a failed
// page, a line asking for a tap to try again.
class ZVWallpaperLoadingCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "LoadingCell";

  explicit ZVWallpaperLoadingCell(const platform::ui::Rect& frame = {});
  bool isFailed() const { return failed_; }
  void setFailed(bool failed);
  const std::shared_ptr<platform::ui::Label>& retryLabel() const { return retryLabel_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
  std::shared_ptr<platform::ui::Label> retryLabel_;
  bool failed_ = false;
};
