#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ads/display/public/NativeTemplateTyped.h"
#include "ads/views/adapters/views/nativead/VVNativeAdDetailsView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdHeaderView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

// The ready-made native ad layout: three bands across the content width, the header (subtitle
// and body), the cover media view and the details (icon, title and rating, call to action). Band
// heights follow the view's height and the screen's orientation unless pinned; the details band
// owns the icon and the button, so the base's slots point at its controls. Main thread only.
class VVNativeAdTemplateView : public VVNativeAdView, public NativeTemplateTyped {
 public:
  explicit VVNativeAdTemplateView(Token token) : VVNativeAdView(token) {}

  // The base's look with white background, gray description, a smaller bold button title,
  // rounded button and icon corners, blue stars and the rating line off.
  static AttributesPtr defaultAttributes();

  std::int32_t templateType() const override { return type(); }
  void updateView(bool changed) override;

  // The pinned band height, else one derived from the height and orientation (not stored).
  float headerSize() const;
  float coverImageSize() const;
  float detailsSize() const;
  void setHeaderSize(std::optional<float> size) { headerSize_ = size; }
  void setCoverImageSize(std::optional<float> size) { coverImageSize_ = size; }
  void setDetailsSize(std::optional<float> size) { detailsSize_ = size; }
  bool isBodyTextEnabled() const;
  void setBodyTextEnabled(bool enabled);

  std::shared_ptr<VVNativeAdHeaderView> headerView() const { return headerView_.lock(); }
  std::shared_ptr<VVNativeAdDetailsView> detailsView() const { return detailsView_.lock(); }

 protected:
  void constructCallToActionButton() override {}
  void constructIconImageView() override {}
  void constructBodyView() override;

 private:
  std::optional<float> headerSize_;
  std::optional<float> coverImageSize_;
  std::optional<float> detailsSize_;
  std::weak_ptr<VVNativeAdHeaderView> headerView_;
  std::weak_ptr<VVNativeAdDetailsView> detailsView_;
};

// Template type 1: 100 points, the details band only.
class VVAdGenericHeight100View : public VVNativeAdTemplateView {
 public:
  explicit VVAdGenericHeight100View(Token token) : VVNativeAdTemplateView(token) {}
  std::optional<double> fixedHeight() const override { return 100; }
  bool usesMediaView() const override { return false; }
  void updateView(bool changed) override;
};

// Template type 2: 120 points, the details band with the body text.
class VVAdGenericHeight120View : public VVNativeAdTemplateView {
 public:
  explicit VVAdGenericHeight120View(Token token) : VVNativeAdTemplateView(token) {}
  std::optional<double> fixedHeight() const override { return 120; }
  bool usesMediaView() const override { return false; }
  void updateView(bool changed) override;
};

// Template type 3: 300 points, cover and details.
class VVAdGenericHeight300View : public VVNativeAdTemplateView {
 public:
  explicit VVAdGenericHeight300View(Token token) : VVNativeAdTemplateView(token) {}
  std::optional<double> fixedHeight() const override { return 300; }
  void updateView(bool changed) override;
};

// Template type 4: 400 points, all three bands.
class VVAdGenericHeight400View : public VVNativeAdTemplateView {
 public:
  explicit VVAdGenericHeight400View(Token token) : VVNativeAdTemplateView(token) {}
  std::optional<double> fixedHeight() const override { return 400; }
};
