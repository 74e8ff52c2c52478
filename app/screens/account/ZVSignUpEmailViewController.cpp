/*
 * Adapts the shared e-mail form to registration: it adds a hint below the fields, sets the sign-up
 * texts and reports each stage to the tracker. The outcome hooks also show an alert, and after a
 * success the flow goes on only through that alert's button.
 */
#include "app/screens/account/ZVSignUpEmailViewController.h"

#include "app/screens/account/AccountStyle.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/ui/AlertView.h"

// The base builds the view first, since its width is needed here. At a width of 320 the hint is
// 272 wide, with 24 left on either side.
void ZVSignUpEmailViewController::loadView() {
  ZVEmailViewController::loadView();
  const double width = view()->bounds().width();
  auto hint =
      std::make_shared<platform::ui::Label>(platform::ui::Rect(24, kBelowFieldsY, width - 48, 40));
  hint->setText(account_style::localized("RegistrationHint"));
  hint->setFont(platform::graphics::Font::systemFont(13));
  hint->setTextColor(platform::graphics::Color::withWhite(0.45));
  hint->setNumberOfLines(2);
  hint->setLineBreakMode(platform::graphics::LineBreakMode::WordWrap);
  view()->addSubview(hint);
}

void ZVSignUpEmailViewController::prepareView() {
  passwordField()->setPlaceholder(account_style::localized("CreateAPassword"));
  setTitle(account_style::localized("RegistrationNavTitle"));
  setAuthBarButtonTitle(account_style::localized("RegistrationBarButtonTitle"));
  ZVAppTracker::sendScreenView("Registration View");
}

void ZVSignUpEmailViewController::trackAuthAttempt() {
  ZVAppTracker::trackLoginAttemptWithMethod(ZVAppTracker::kLoginMethodNewEmail);
}

// The continuation is moved into the "Ok" button and not called here, so the caller must not
// expect it to have run on return.
void ZVSignUpEmailViewController::trackSuccessfulAuth(std::function<void()> then) {
  ZVAppTracker::sendScreenView("Successful Registration");
  ZVAppTracker::sendEvent("Registration", "Registration", "Successful Registration");
  ZVAppTracker::trackLoginSuccessWithMethod(ZVAppTracker::kLoginMethodNewEmail);
  platform::ui::AlertView::make("Success!", "You successfully registered your account",
                                platform::ui::AlertButtonItem{"Ok", std::move(then)})
      ->show();
}

// The button has no action, so closing this alert triggers no further step.
void ZVSignUpEmailViewController::trackFailedAuth() {
  ZVAppTracker::sendEvent("Registration", "Registration", "Failed Registration");
  platform::ui::AlertView::make("Something went wrong", "Please try again",
                                platform::ui::AlertButtonItem{"Ok", nullptr})
      ->show();
}
