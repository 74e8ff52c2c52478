/*
 * Keeps a background tint per control state and reapplies the matching one whenever the state or a
 * tint changes.
 */
#include "platform/ui/TintedButton.h"

namespace platform::ui {

TintedButton::TintedButton(const Rect& frame) : Button(frame) { layer().setCornerRadius(4); }

void TintedButton::setBackgroundTintColor(std::optional<Color> color, unsigned state) {
  if (color) {
    tints_[state] = *color;
  } else {
    tints_.erase(state);
  }
  applyTint();
}

std::optional<Color> TintedButton::backgroundTintColor(unsigned state) const {
  auto it = tints_.find(state);
  if (it == tints_.end()) return std::nullopt;
  return it->second;
}

void TintedButton::stateDidChange() {
  Button::stateDidChange();
  applyTint();
}

void TintedButton::applyTint() {
  auto tint = backgroundTintColor(state());
  // Tints match by exact state value. If the normal state has none either, the background colour
  // is set to no value.
  setBackgroundColor(tint ? tint : backgroundTintColor(kControlStateNormal));
}

}  // namespace platform::ui
