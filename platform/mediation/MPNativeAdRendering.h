#pragma once

#include <memory>

namespace platform::ui {
class Label;
class ImageView;
}  // namespace platform::ui

namespace platform {

// A view that draws native ads: it names the subviews that take each part of the ad. A part the
// view has no place for answers null.
class MPNativeAdRendering {
 public:
  virtual ~MPNativeAdRendering() = default;
  virtual std::shared_ptr<ui::Label> nativeMainTextLabel() { return nullptr; }
  virtual std::shared_ptr<ui::Label> nativeTitleTextLabel() { return nullptr; }
  virtual std::shared_ptr<ui::Label> nativeCallToActionTextLabel() { return nullptr; }
  virtual std::shared_ptr<ui::ImageView> nativeIconImageView() { return nullptr; }
  virtual std::shared_ptr<ui::ImageView> nativeMainImageView() { return nullptr; }
  virtual std::shared_ptr<ui::ImageView> nativePrivacyInformationIconImageView() { return nullptr; }
};

}  // namespace platform
