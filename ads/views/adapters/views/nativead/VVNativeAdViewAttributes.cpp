/*
 * Makes styling records for the native ad templates and duplicates them. The defaults come from
 * the template class found by type number, and this code adds only the clipping flag. The internal
 * form passes that result through a second step that marks it in place.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"

#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::defaultAttributesForType(
    std::int32_t type) {
  const VVNativeAdViewClass* cls = VVNativeAdView::classFromType(type);
  Ptr attributes = cls ? cls->defaultAttributes() : nullptr;
  // Writing here relies on defaultAttributes() giving a fresh object per call; a shared one would
  // carry the flag to its other holders.
  if (attributes && type >= 1 && type <= 4) attributes->setShouldClip(true);
  return attributes;
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::internalAttributesForType(
    std::int32_t type) {
  return internalAttributesForAttributes(defaultAttributesForType(type));
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::internalAttributesForAttributes(
    const Ptr& attributes) {
  // Null arrives for a type without a template, such as 5, and is returned as null.
  if (attributes) {
    attributes->setBypassAdLoad(true);
    attributes->setSkipRegistration(true);
  }
  return attributes;
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::copy() const {
  // makeEmpty() is virtual, so a subclass record is copied into its own class. A new property
  // needs its own line below, or copies silently lose it.
  Ptr copy = makeEmpty();
  copy->setBackgroundColor(backgroundColor());
  copy->setTitleColor(titleColor());
  copy->setTitleFont(titleFont());
  copy->setDescriptionColor(descriptionColor());
  copy->setDescriptionFont(descriptionFont());
  copy->setButtonColor(buttonColor());
  copy->setButtonTitleColor(buttonTitleColor());
  copy->setButtonTitleFont(buttonTitleFont());
  copy->setButtonBorderColor(buttonBorderColor());
  copy->setAutoplayEnabled(isAutoplayEnabled());
  copy->setBypassAdLoad(bypassAdLoad());
  copy->setSkipRegistration(skipRegistration());
  copy->setShouldClip(shouldClip());
  copy->setBorderRadius(borderRadius());
  copy->setButtonBorderRadius(buttonBorderRadius());
  copy->setIconBorderRadius(iconBorderRadius());
  copy->setAdChoicesBackgroundShown(adChoicesBackgroundShown());
  copy->setAdChoicesTitleColor(adChoicesTitleColor());
  copy->setStarRatingPrimaryColor(starRatingPrimaryColor());
  copy->setStarRatingSecondaryColor(starRatingSecondaryColor());
  copy->setRatingEnabled(ratingEnabled());
  copy->setSocialContextEnabled(socialContextEnabled());
  return copy;
}
