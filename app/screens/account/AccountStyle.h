#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"

// What the account screens share: the accent colour, localized texts, the standard alert and the
// look of their buttons and fields. Main thread only.
namespace account_style {

// Seconds the preloader takes to fade in or out.
inline constexpr double kSpinnerFade = 0.5;

inline platform::graphics::Color accentColor() {
  return platform::graphics::Color::rgba(241.0 / 255.0, 0, 0.4, 1);
}

// The text of a key of the bundle's localisation table (the key itself when the table has none).
std::string localized(const std::string& key);

// An alert with the localized title and message and one button, the localized "Ok".
void showAlert(const std::string& titleKey, const std::string& messageKey);
// The same with texts as they stand.
void showTextAlert(const std::string& title, const std::string& message);

// The connection test before a server action: false, after the "no connection" alert, when the
// server cannot be reached.
bool serverIsReachable();

// A rounded button with a filled background and a white title.
std::shared_ptr<platform::ui::Button> filledButton(const platform::ui::Rect& frame,
                                                   const std::string& title,
                                                   platform::graphics::Color fill);
// A one-line field with a light border, as the forms use them.
std::shared_ptr<platform::ui::TextField> formField(const platform::ui::Rect& frame,
                                                   const std::string& placeholder);

// Runs the owner's method when the button is tapped, while the owner lives.
template <class Owner>
void onTap(platform::ui::Button& button, const std::shared_ptr<Owner>& owner,
           void (Owner::*method)()) {
  std::weak_ptr<Owner> weak = owner;
  button.addTarget(
      owner.get(),
      [weak, method](platform::ui::Control&) {
        if (auto strong = weak.lock()) ((*strong).*method)();
      },
      platform::ui::kControlEventTouchUpInside);
}

}  // namespace account_style
