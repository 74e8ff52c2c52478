#pragma once

#include <memory>
#include <string>

#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// A native ad among a grid's items: the ad's icon, its text and its call to action, each in a
// view the cell's layout builds in code (there are no nib files: the layout named after the
// class is the class itself). Main thread.
class ZVNativeAdCollectionViewCell : public platform::ui::CollectionViewCell,
                                     public platform::MPNativeAdRendering {
 public:
  static constexpr const char* kClassName = "ZVNativeAdCollectionViewCell";

  explicit ZVNativeAdCollectionViewCell(const platform::ui::Rect& frame = {});

  // The name of the layout an ad cell of this class is built from: the class's own name.
  virtual std::string nibForAd() const { return kClassName; }

  std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_.lock(); }
  std::shared_ptr<platform::ui::Label> textLabel() const { return textLabel_.lock(); }
  std::shared_ptr<platform::ui::Label> callToActionLabel() const {
    return callToActionLabel_.lock();
  }

  std::shared_ptr<platform::ui::Label> nativeMainTextLabel() override { return textLabel(); }
  std::shared_ptr<platform::ui::Label> nativeCallToActionTextLabel() override {
    return callToActionLabel();
  }
  std::shared_ptr<platform::ui::ImageView> nativeIconImageView() override { return imageView(); }

  // The picture fills the cell above a band with the text and the call to action.
  void layoutSubviews() override;

 private:
  // The outlets: the views belong to the content view.
  std::weak_ptr<platform::ui::ImageView> imageView_;
  std::weak_ptr<platform::ui::Label> textLabel_;
  std::weak_ptr<platform::ui::Label> callToActionLabel_;
};

// The wallpaper grids' ad cell.
class ZVWallpaperNativeAdCell : public ZVNativeAdCollectionViewCell {
 public:
  static constexpr const char* kClassName = "ZVWallpaperNativeAdCell";
  using ZVNativeAdCollectionViewCell::ZVNativeAdCollectionViewCell;
  std::string nibForAd() const override { return kClassName; }
};
