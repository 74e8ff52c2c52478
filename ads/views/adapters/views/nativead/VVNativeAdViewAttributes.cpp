#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"

#include <mutex>

namespace {

struct Lookup {
  std::mutex mutex;
  VVNativeAdViewAttributes::DefaultsLookup lookup;
};

Lookup& defaultsLookup() {
  static auto* lookup = new Lookup;
  return *lookup;
}

}  // namespace

void VVNativeAdViewAttributes::setDefaultsLookup(DefaultsLookup lookup) {
  auto& table = defaultsLookup();
  std::lock_guard guard(table.mutex);
  table.lookup = std::move(lookup);
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::defaultAttributesForType(
    std::int32_t type) {
  DefaultsLookup lookup;
  {
    auto& table = defaultsLookup();
    std::lock_guard guard(table.mutex);
    lookup = table.lookup;
  }
  Ptr attributes = lookup ? lookup(type) : nullptr;
  if (attributes && type >= 1 && type <= 4) attributes->setShouldClip(true);
  return attributes;
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::internalAttributesForType(
    std::int32_t type) {
  return internalAttributesForAttributes(defaultAttributesForType(type));
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::internalAttributesForAttributes(
    const Ptr& attributes) {
  if (attributes) {
    attributes->setBypassAdLoad(true);
    attributes->setSkipRegistration(true);
  }
  return attributes;
}

VVNativeAdViewAttributes::Ptr VVNativeAdViewAttributes::copy() const {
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
