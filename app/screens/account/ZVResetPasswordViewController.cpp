/*
 * Builds the reset form in code, checks the typed address on the device and hands it to the auth
 * service. A request runs from sendEmail to its callback with the preloader up; success leads to
 * emailSent, failure to an alert that leaves the form open for another try. Closing the success
 * alert comes back through clickedButtonAtIndex, which dismisses the form.
 */
#include "app/screens/account/ZVResetPasswordViewController.h"

#include "app/api/ZVAuthService.h"
#include "app/screens/account/AccountServices.h"
#include "app/screens/account/AccountStyle.h"
#include "app/services/ZVServiceLayer.h"
#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/TextUtil.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

using platform::graphics::Color;
using platform::ui::Rect;

// Made on the first call because it is built on view(). Later calls return the same object, so
// showSpinner and hideSpinner act on one preloader.
const std::shared_ptr<ZVSinusoidPreloader>& ZVResetPasswordViewController::sinusoidPreloader() {
  if (!sinusoidPreloader_) sinusoidPreloader_ = ZVSinusoidPreloader::initWithView(view());
  return sinusoidPreloader_;
}

void ZVResetPasswordViewController::loadView() {
  auto root = std::make_shared<platform::ui::View>(platform::ui::Screen::main().bounds());
  root->setBackgroundColor(Color::withWhite(0.96));
  root->setTintColor(account_style::accentColor());
  // Widths follow the screen: at 320 points the field and the button are 320 - 40 = 280 wide, with
  // 20 points free on either side.
  const double width = root->bounds().width();
  auto hint = std::make_shared<platform::ui::Label>(Rect(24, 80, width - 48, 60));
  hint->setText(account_style::localized("RemindPasswordHint"));
  hint->setFont(platform::graphics::Font::systemFont(14));
  hint->setTextColor(Color::withWhite(0.4));
  hint->setNumberOfLines(3);
  hint->setLineBreakMode(platform::graphics::LineBreakMode::WordWrap);
  root->addSubview(hint);
  emailField_ = account_style::formField(Rect(20, 148, width - 40, 44),
                                         account_style::localized("EmailPlaceholder"));
  emailField_->setKeyboardType(platform::ui::TextField::KeyboardType::EmailAddress);
  root->addSubview(emailField_);
  sendButton_ = account_style::filledButton(Rect(20, 208, width - 40, 46),
                                            account_style::localized("RemindPasswordSend"),
                                            account_style::accentColor());
  account_style::onTap(*sendButton_,
                       std::static_pointer_cast<ZVResetPasswordViewController>(shared_from_this()),
                       &ZVResetPasswordViewController::sendEmail);
  root->addSubview(sendButton_);
  setView(root);
}

void ZVResetPasswordViewController::viewDidLoad() {
  setTitle(account_style::localized("Remind password"));
  // The screen owns its navigation item and so this button, hence the weak pointer: a strong one
  // in the handler would form a cycle and keep the screen alive.
  std::weak_ptr<ZVResetPasswordViewController> weak =
      std::static_pointer_cast<ZVResetPasswordViewController>(shared_from_this());
  navigationItem().setLeftBarButtonItem(std::make_shared<platform::ui::BarButtonItem>(
      "Cancel", platform::ui::BarButtonItem::Style::Plain, [weak](platform::ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->cancel();
      }));
  emailField_->becomeFirstResponder();
}

void ZVResetPasswordViewController::cancel() { dismissViewController(true); }

// The index is ignored because the alert that emailSent gives this delegate has a single button,
// so every answer means the form is finished.
void ZVResetPasswordViewController::clickedButtonAtIndex(platform::ui::AlertView&, int) {
  dismissViewController(true);
}

// The order matters: each tap is tracked, even with a bad address, and both checks come before the
// spinner, so that their early returns leave none to take down.
void ZVResetPasswordViewController::sendEmail() {
  ZVAppTracker::trackForgotPasswordSubmit();
  const std::string email = emailField_->text();
  if (!TextUtil::isEmailAdressValid(email))
    return account_style::showAlert("Opps", "InvalidUserNameMessage");
  if (!account_style::serverIsReachable()) return;
  showSpinner();
  std::weak_ptr<ZVResetPasswordViewController> weak =
      std::static_pointer_cast<ZVResetPasswordViewController>(shared_from_this());
  AccountServices::serviceLayer()->authService()->resetPasswordForEmail(email, [weak](bool sent) {
    // The reply may come after the user has cancelled and the screen is gone; it is then dropped
    // without an alert.
    auto self = weak.lock();
    if (!self) return;
    // Taken down before the outcome is looked at, so success and failure both end the wait.
    self->hideSpinner();
    if (sent) return self->emailSent();
    account_style::showAlert("Opps", "Something went wrong");
  });
}

void ZVResetPasswordViewController::emailSent() {
  auto alert = platform::ui::AlertView::make(
      account_style::localized("Check email"),
      account_style::localized("We just sent you an email with instructions. Just check %@") + " " +
          emailField_->text(),
      platform::ui::AlertButtonItem{"OK", nullptr});
  // Without the delegate, OK would close only the alert and the form would stay. It is set before
  // show so that no answer can be missed.
  alert->setDelegate(std::static_pointer_cast<ZVResetPasswordViewController>(shared_from_this()));
  alert->show();
}

// Giving up first responder also puts the keyboard away while the request runs.
void ZVResetPasswordViewController::showSpinner() {
  emailField_->resignFirstResponder();
  sinusoidPreloader()->showAnimatedWithTimeInterval(account_style::kSpinnerFade);
}

void ZVResetPasswordViewController::hideSpinner() {
  // A fade-out ends by hiding the preloader, so none is started for one that is already down.
  if (!sinusoidPreloader()->isHidden())
    sinusoidPreloader()->hideAnimatedWithTimeInterval(account_style::kSpinnerFade);
}
