/*
 * Gives the account screens their texts, alerts and controls. Keys become texts in showAlert(),
 * which passes them to showTextAlert(); serverIsReachable() uses the same path to tell the user
 * about a missing connection.
 */
#include "app/screens/account/AccountStyle.h"

#include "app/api/ZVReachability.h"
#include "platform/app/Bundle.h"
#include "platform/ui/AlertView.h"

namespace account_style {

using platform::graphics::Color;

std::string localized(const std::string& key) {
  return platform::Bundle::mainBundle()->localizedString(key);
}

void showAlert(const std::string& titleKey, const std::string& messageKey) {
  showTextAlert(localized(titleKey), localized(messageKey));
}

void showTextAlert(const std::string& title, const std::string& message) {
  platform::ui::AlertView::make(title, message,
                                platform::ui::AlertButtonItem{localized("Ok"), nullptr})
      ->show();
}

// The alert is already shown when this answers false, so a caller only has to stop and should not
// add its own.
bool serverIsReachable() {
  if (!ZVReachability::serverIsNotReachable()) return true;
  showAlert("Opps", "CheckInternetConnection");
  return false;
}

std::shared_ptr<platform::ui::Button> filledButton(const platform::ui::Rect& frame,
                                                   const std::string& title, Color fill) {
  auto button = std::make_shared<platform::ui::Button>(frame);
  button->setTitle(title);
  button->setTitleColor(Color::whiteColor());
  button->titleLabel()->setFont(platform::graphics::Font::boldSystemFont(17));
  button->setBackgroundColor(fill);
  // Half the height makes the ends half circles: 44 points high gives a radius of 22. It is worked
  // out once, so a later change of height needs a new radius.
  button->layer().setCornerRadius(frame.height() / 2);
  return button;
}

std::shared_ptr<platform::ui::TextField> formField(const platform::ui::Rect& frame,
                                                   const std::string& placeholder) {
  auto field = std::make_shared<platform::ui::TextField>(frame);
  field->setPlaceholder(placeholder);
  field->setFont(platform::graphics::Font::systemFont(17));
  field->setBackgroundColor(Color::whiteColor());
  field->layer().setBorderWidth(1);
  field->layer().setBorderColor(Color::withWhite(0.85));
  field->layer().setCornerRadius(6);
  field->setTintColor(accentColor());
  field->setAutocorrection(false);
  // An empty view 12 points wide keeps the text off the left border.
  field->setLeftView(std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 12, 1)));
  return field;
}

}  // namespace account_style
