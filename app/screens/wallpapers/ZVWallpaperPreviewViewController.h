#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

// A wallpaper's preview picture: peeked over the grid while a press is held (at the preferred
// content size, over a dimmed grid), or shown full screen once the press is held on.
class ZVWallpaperPreviewViewController : public platform::ui::ViewController {
 public:
  const std::optional<platform::URL>& imageURL() const { return imageURL_; }
  void setImageURL(std::optional<platform::URL> url) { imageURL_ = std::move(url); }
  // The size the peek shows; none shows the picture filling the view.
  const std::optional<platform::ui::Size>& preferredContentSize() const { return preferredSize_; }
  void setPreferredContentSize(std::optional<platform::ui::Size> size) { preferredSize_ = size; }
  const std::shared_ptr<platform::ui::ImageView>& previewImageView() const { return imageView_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;

 private:
  std::optional<platform::URL> imageURL_;
  std::optional<platform::ui::Size> preferredSize_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
};
