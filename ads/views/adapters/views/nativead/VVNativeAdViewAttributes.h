#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

// The styling record of a native ad template. Every property but autoplayEnabled may be unset,
// which leaves the matching look as the template draws it (an unset radius is 0). Main thread.
class VVNativeAdViewAttributes {
 public:
  using Color = platform::graphics::Color;
  using Font = platform::graphics::Font;
  using Ptr = std::shared_ptr<VVNativeAdViewAttributes>;

  VVNativeAdViewAttributes() = default;
  virtual ~VVNativeAdViewAttributes() = default;

  // The defaults of the type's template class (a new object per call) with shouldClip set for
  // types 1 to 4; none for a type without a template.
  static Ptr defaultAttributesForType(std::int32_t type);
  // The defaults of the type as the views the SDK makes itself use them (internal form).
  static Ptr internalAttributesForType(std::int32_t type);
  // Sets bypassAdLoad and skipRegistration on the very object given and returns it.
  static Ptr internalAttributesForAttributes(const Ptr& attributes);

  // A new object with every property set from this one through its setter.
  Ptr copy() const;

  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  const std::optional<Color>& titleColor() const { return titleColor_; }
  void setTitleColor(std::optional<Color> c) { titleColor_ = c; }
  const std::optional<Font>& titleFont() const { return titleFont_; }
  void setTitleFont(std::optional<Font> f) { titleFont_ = std::move(f); }
  const std::optional<Color>& descriptionColor() const { return descriptionColor_; }
  void setDescriptionColor(std::optional<Color> c) { descriptionColor_ = c; }
  const std::optional<Font>& descriptionFont() const { return descriptionFont_; }
  void setDescriptionFont(std::optional<Font> f) { descriptionFont_ = std::move(f); }
  const std::optional<Color>& buttonColor() const { return buttonColor_; }
  void setButtonColor(std::optional<Color> c) { buttonColor_ = c; }
  const std::optional<Color>& buttonTitleColor() const { return buttonTitleColor_; }
  void setButtonTitleColor(std::optional<Color> c) { buttonTitleColor_ = c; }
  const std::optional<Font>& buttonTitleFont() const { return buttonTitleFont_; }
  void setButtonTitleFont(std::optional<Font> f) { buttonTitleFont_ = std::move(f); }
  const std::optional<Color>& buttonBorderColor() const { return buttonBorderColor_; }
  void setButtonBorderColor(std::optional<Color> c) { buttonBorderColor_ = c; }
  bool isAutoplayEnabled() const { return autoplayEnabled_; }
  void setAutoplayEnabled(bool on) { autoplayEnabled_ = on; }
  const std::optional<bool>& bypassAdLoad() const { return bypassAdLoad_; }
  void setBypassAdLoad(std::optional<bool> on) { bypassAdLoad_ = on; }
  const std::optional<bool>& skipRegistration() const { return skipRegistration_; }
  void setSkipRegistration(std::optional<bool> on) { skipRegistration_ = on; }
  const std::optional<bool>& shouldClip() const { return shouldClip_; }
  void setShouldClip(std::optional<bool> on) { shouldClip_ = on; }
  const std::optional<double>& borderRadius() const { return borderRadius_; }
  void setBorderRadius(std::optional<double> r) { borderRadius_ = r; }
  const std::optional<double>& buttonBorderRadius() const { return buttonBorderRadius_; }
  void setButtonBorderRadius(std::optional<double> r) { buttonBorderRadius_ = r; }
  const std::optional<double>& iconBorderRadius() const { return iconBorderRadius_; }
  void setIconBorderRadius(std::optional<double> r) { iconBorderRadius_ = r; }
  const std::optional<bool>& adChoicesBackgroundShown() const { return adChoicesBackgroundShown_; }
  void setAdChoicesBackgroundShown(std::optional<bool> on) { adChoicesBackgroundShown_ = on; }
  const std::optional<Color>& adChoicesTitleColor() const { return adChoicesTitleColor_; }
  void setAdChoicesTitleColor(std::optional<Color> c) { adChoicesTitleColor_ = c; }
  const std::optional<Color>& starRatingPrimaryColor() const { return starRatingPrimaryColor_; }
  void setStarRatingPrimaryColor(std::optional<Color> c) { starRatingPrimaryColor_ = c; }
  const std::optional<Color>& starRatingSecondaryColor() const { return starRatingSecondaryColor_; }
  void setStarRatingSecondaryColor(std::optional<Color> c) { starRatingSecondaryColor_ = c; }
  const std::optional<bool>& ratingEnabled() const { return ratingEnabled_; }
  void setRatingEnabled(std::optional<bool> on) { ratingEnabled_ = on; }
  const std::optional<bool>& socialContextEnabled() const { return socialContextEnabled_; }
  void setSocialContextEnabled(std::optional<bool> on) { socialContextEnabled_ = on; }

 protected:
  // A new object of this object's own class; subclasses answer their own type.
  virtual Ptr makeEmpty() const { return std::make_shared<VVNativeAdViewAttributes>(); }

 private:
  std::optional<Color> backgroundColor_;
  std::optional<Color> titleColor_;
  std::optional<Font> titleFont_;
  std::optional<Color> descriptionColor_;
  std::optional<Font> descriptionFont_;
  std::optional<Color> buttonColor_;
  std::optional<Color> buttonTitleColor_;
  std::optional<Font> buttonTitleFont_;
  std::optional<Color> buttonBorderColor_;
  bool autoplayEnabled_ = false;
  std::optional<bool> bypassAdLoad_;
  std::optional<bool> skipRegistration_;
  std::optional<bool> shouldClip_;
  std::optional<double> borderRadius_;
  std::optional<double> buttonBorderRadius_;
  std::optional<double> iconBorderRadius_;
  std::optional<bool> adChoicesBackgroundShown_;
  std::optional<Color> adChoicesTitleColor_;
  std::optional<Color> starRatingPrimaryColor_;
  std::optional<Color> starRatingSecondaryColor_;
  std::optional<bool> ratingEnabled_;
  std::optional<bool> socialContextEnabled_;
};
