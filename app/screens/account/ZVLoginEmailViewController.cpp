/*
 * Adds the login form's own parts to the shared e-mail form: its texts, a password reset button
 * and the tracking of attempts and results. The base class calls these overrides at fixed points,
 * so the code here starts no request itself. On success control comes back through
 * trackSuccessfulAuth(), which has to run the continuation it is given for the form to pop.
 */
#include "app/screens/account/ZVLoginEmailViewController.h"

#include "app/screens/account/AccountStyle.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/ui/SceneRegistry.h"

void ZVLoginEmailViewController::loadView() {
  // The base builds the root view and both fields, so it has to run before view() is used here.
  ZVEmailViewController::loadView();
  const double width = view()->bounds().width();
  resetButton_ = std::make_shared<platform::ui::Button>(
      platform::ui::Rect(20, kBelowFieldsY, width - 40, 32), platform::ui::Button::Type::System);
  resetButton_->setTitle(account_style::localized("ForgotPassword"));
  account_style::onTap(*resetButton_,
                       std::static_pointer_cast<ZVLoginEmailViewController>(shared_from_this()),
                       &ZVLoginEmailViewController::resetPassword);
  view()->addSubview(resetButton_);
}

void ZVLoginEmailViewController::prepareView() {
  passwordField()->setPlaceholder(account_style::localized("PasswordOnZorvik"));
  setTitle(account_style::localized("EmailNavTitle"));
  // The base reads this title when it makes the submit button, right after this hook, so it must
  // be set by then.
  setAuthBarButtonTitle(account_style::localized("LoginBarButtonTitle"));
  ZVAppTracker::sendScreenView("Email Login View");
}

void ZVLoginEmailViewController::trackAuthAttempt() {
  ZVAppTracker::trackLoginAttemptWithMethod(ZVAppTracker::kLoginMethodEmail);
}

void ZVLoginEmailViewController::trackSuccessfulAuth(std::function<void()> then) {
  ZVAppTracker::sendScreenView("Successful Email Login");
  ZVAppTracker::sendEvent("Login", "Email Login", "Successful Email Login");
  ZVAppTracker::trackLoginSuccessWithMethod(ZVAppTracker::kLoginMethodEmail);
  // Run at once, with no confirmation in between. If it were left out, the form would stay on
  // screen after a successful login.
  if (then) then();
}

void ZVLoginEmailViewController::trackFailedAuth() {
  ZVAppTracker::sendEvent("Login", "Email Login", "Failed Email Login");
}

void ZVLoginEmailViewController::resetPassword() {
  ZVAppTracker::trackForgotPasswordClick();
  // Presented over the form rather than pushed, so the login form stays on its own navigation
  // stack beneath.
  presentViewController(
      platform::ui::SceneRegistry::shared().instantiate(kResetPasswordSceneIdentifier), true);
}
