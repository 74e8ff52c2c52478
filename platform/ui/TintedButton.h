#pragma once

#include <map>
#include <optional>

#include "platform/ui/Button.h"

namespace platform::ui {

// A button whose background is a rounded shape filled with a tint chosen per control state (the
// normal state's tint stands in for states without one of their own). Main thread only.
class TintedButton : public Button {
 public:
  explicit TintedButton(const Rect& frame = {});

  void setBackgroundTintColor(std::optional<Color> color, unsigned state = kControlStateNormal);
  std::optional<Color> backgroundTintColor(unsigned state = kControlStateNormal) const;

 protected:
  void stateDidChange() override;

 private:
  void applyTint();
  std::map<unsigned, Color> tints_;
};

}  // namespace platform::ui
