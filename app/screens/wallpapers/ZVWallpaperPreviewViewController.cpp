/*
 * Shows one wallpaper picture, either filling a black view or as a rounded panel centred on a
 * translucent backdrop, depending on whether a preferred size is set. The URL is read once, in
 * viewDidLoad(), so it must be set before the view loads, while the size is read again on each
 * layout pass.
 */
#include "app/screens/wallpapers/ZVWallpaperPreviewViewController.h"

#include "app/screens/wallpapers/WallpaperImages.h"
#include "app/screens/wallpapers/WallpaperLayout.h"
#include "platform/ui/ImageLoader.h"

using platform::ui::Color;
using platform::ui::Rect;

void ZVWallpaperPreviewViewController::loadView() {
  auto root = wallpaper_layout::makeRootView();
  imageView_ = std::make_shared<platform::ui::ImageView>(root->bounds());
  imageView_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  imageView_->setClipsToBounds(true);
  root->addSubview(imageView_);
  setView(root);
}

void ZVWallpaperPreviewViewController::viewDidLoad() {
  if (imageURL_)
    platform::ui::setImageWithURL(imageView_, imageURL_, wallpaperImage("Wallpaper-blnkst-2"));
  viewWillLayoutSubviews();
}

void ZVWallpaperPreviewViewController::viewWillLayoutSubviews() {
  auto root = view();
  const auto bounds = root->bounds();
  if (!preferredSize_) {
    root->setBackgroundColor(Color::blackColor());
    imageView_->setFrame(bounds);
    return;
  }
  root->setBackgroundColor(Color::blackColor().withAlpha(0.6));
  imageView_->layer().setCornerRadius(12);
  // The spare space is split evenly: a panel 240 wide in a view 320 wide starts at x = 40.
  imageView_->setFrame(Rect((bounds.size.width - preferredSize_->width) / 2,
                            (bounds.size.height - preferredSize_->height) / 2,
                            preferredSize_->width, preferredSize_->height));
}
