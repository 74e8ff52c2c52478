/*
 * Runs the shared course of an e-mail form, from building its two fields to popping itself after a
 * successful request. loadView() has to make the fields before viewDidLoad() wires them up, and
 * prepareView() runs there before the submit button is asked for. The button and Return in the
 * password field both end in authenticate(), which checks the input, puts the preloader up and
 * calls the auth service. A failure restores the form and shows an alert, while a success passes
 * through trackSuccessfulAuth(), whose continuation pops the form and tells the delegate.
 */
#include "app/screens/account/ZVEmailViewController.h"

#include "app/api/ZVAuthService.h"
#include "app/screens/account/AccountServices.h"
#include "app/screens/account/AccountStyle.h"
#include "app/services/ZVServiceLayer.h"
#include "app/widgets/TextUtil.h"
#include "platform/app/Application.h"
#include "platform/foundation/Exception.h"
#include "platform/net/HTTPResponseSerializer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

using platform::ui::Rect;

namespace {

// The number of characters (not bytes) of UTF-8 text.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so one is added per character: "é"
  // is C3 A9, where C3 counts and A9 does not.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

// The preloader is built over view() on first use, even when the caller only asks whether it is
// hidden.
const std::shared_ptr<ZVSinusoidPreloader>& ZVEmailViewController::sinusoidPreloader() {
  if (!sinusoidPreloader_) sinusoidPreloader_ = ZVSinusoidPreloader::initWithView(view());
  return sinusoidPreloader_;
}

const platform::ui::BarButtonItemPtr& ZVEmailViewController::rightButtonItem() {
  if (!rightButtonItem_) {
    // The form owns the button and the button owns this handler, so a strong reference here would
    // keep the form alive for good.
    std::weak_ptr<ZVEmailViewController> weak =
        std::static_pointer_cast<ZVEmailViewController>(shared_from_this());
    // The title is read once, here. A later setAuthBarButtonTitle() does not reach a button that
    // already exists.
    rightButtonItem_ = std::make_shared<platform::ui::BarButtonItem>(
        authBarButtonTitle_, platform::ui::BarButtonItem::Style::Plain,
        [weak](platform::ui::BarButtonItem&) {
          if (auto self = weak.lock()) self->authenticate();
        });
  }
  return rightButtonItem_;
}

void ZVEmailViewController::loadView() {
  auto root = std::make_shared<platform::ui::View>(platform::ui::Screen::main().bounds());
  root->setBackgroundColor(platform::graphics::Color::withWhite(0.96));
  const double width = root->bounds().width();
  userNameField_ = account_style::formField(Rect(20, 84, width - 40, 44),
                                            account_style::localized("EmailPlaceholder"));
  userNameField_->setKeyboardType(platform::ui::TextField::KeyboardType::EmailAddress);
  userNameField_->setReturnKeyType(platform::ui::TextField::ReturnKeyType::Next);
  // The first field ends at 84 + 44 = 128 and this one starts 12 below it, ending at 184. That
  // leaves the same gap of 12 above kBelowFieldsY.
  passwordField_ = account_style::formField(Rect(20, 140, width - 40, 44), "");
  passwordField_->setSecureTextEntry(true);
  passwordField_->setReturnKeyType(platform::ui::TextField::ReturnKeyType::Done);
  root->addSubview(userNameField_);
  root->addSubview(passwordField_);
  setView(root);
}

void ZVEmailViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<ZVEmailViewController>(shared_from_this());
  userNameField_->setDelegate(self);
  passwordField_->setDelegate(self);
  // Has to come before rightButtonItem() below, since a subclass sets the button's title in this
  // hook.
  prepareView();
  view()->setTintColor(account_style::accentColor());
  navigationItem().setRightBarButtonItem(rightButtonItem());
}

void ZVEmailViewController::viewWillAppear(bool animated) {
  userNameField_->becomeFirstResponder();
  // Also puts the submit button back, so the form is ready for input whenever it appears.
  hideSpinner();
  if (auto* navigation = navigationController())
    navigation->setNavigationBarHidden(false, animated);
  platform::Application::sharedApplication()->setStatusBarHidden(false);
}

void ZVEmailViewController::viewDidAppear(bool) {
  if (auto* navigation = navigationController())
    navigation->interactivePopGestureRecognizer()->setEnabled(true);
}

void ZVEmailViewController::viewWillDisappear(bool) {
  // After a successful request nothing else takes the preloader down, so it goes here, without a
  // fade.
  if (!sinusoidPreloader()->isHidden()) sinusoidPreloader()->hide();
}

void ZVEmailViewController::viewDidDisappear(bool) {
  AccountServices::serviceLayer()->authService()->cancelAuthentification();
}

bool ZVEmailViewController::textFieldShouldReturn(platform::ui::TextField& field) {
  if (&field == userNameField_.get()) passwordField_->becomeFirstResponder();
  // Return in the password field submits just as the button does, with the same checks.
  if (&field == passwordField_.get()) authenticate();
  return true;
}

bool ZVEmailViewController::isPasswordValid() const {
  // Exactly kMinimumPasswordLength characters are enough: "123456" passes and "12345" does not.
  return characterCount(passwordField_->text()) >= kMinimumPasswordLength;
}

std::uint64_t ZVEmailViewController::authType() const {
  // A form that submits must override this, as authenticate() calls it while building the request.
  throw platform::Exception("Virtual", "You have to override this method");
}

void ZVEmailViewController::authenticate() {
  userNameField_->resignFirstResponder();
  passwordField_->resignFirstResponder();
  trackAuthAttempt();
  // The address is checked before the password, so when both are wrong only the address alert
  // shows. Both checks return before the spinner goes up, which leaves nothing to undo.
  if (!TextUtil::isEmailAdressValid(userNameField_->text()))
    return account_style::showAlert("Opps", "InvalidUserNameMessage");
  if (!isPasswordValid()) return account_style::showAlert("Opps", "IncorrectPasswordMessage");
  showSpinner();
  // The strong reference keeps the form alive until the service drops the callback, so the reply
  // can use its members.
  auto self = std::static_pointer_cast<ZVEmailViewController>(shared_from_this());
  AccountServices::serviceLayer()->authService()->authenticateWithEmail(
      userNameField_->text(), passwordField_->text(), authType(),
      [self](const std::optional<std::string>&, const platform::OptionalError& error) {
        if (error) {
          self->hideSpinner();
          return self->handleError(*error);
        }
        // The continuation may run much later, for example once a confirmation is closed. Holding
        // the form weakly means it does nothing if the form is gone by then.
        std::weak_ptr<ZVEmailViewController> weak = self;
        self->trackSuccessfulAuth([weak] {
          if (auto form = weak.lock()) form->popWithSuccess();
        });
      });
}

std::string ZVEmailViewController::messageKeyForError(const platform::Error& error,
                                                      const std::string& defaultMessageKey) {
  // The server names an address that is taken in its reply's code; the transport reports the
  // refusal itself as a bad server response.
  const auto& reply = error.userInfo[platform::net::kJSONResponseErrorKey];
  // Must be tested before the wrong-credentials code: a taken address can arrive as error -1011
  // with reply code 6 and has to give "EmailInUse". With -1011 and reply code 400 the next test
  // decides.
  if (error.code == kEmailInUseCode || reply["code"].integer() == kEmailInUseCode)
    return "EmailInUse";
  if (error.code == kWrongEmailOrPasswordCode) return "WrongEmailOrPassword";
  return defaultMessageKey;
}

void ZVEmailViewController::handleError(const platform::Error& error) {
  account_style::showAlert("Opps", messageKeyForError(error, defaultAuthErrorMessage()));
}

void ZVEmailViewController::popWithSuccess() {
  // Transitions finish before the pop returns, so the delegate hears after the pop as it would
  // after the animation.
  auto keep = shared_from_this();
  if (auto* navigation = navigationController()) navigation->popViewController(true);
  if (auto delegate = delegate_.lock()) delegate->operationSucceeded();
}

void ZVEmailViewController::showSpinner() {
  sinusoidPreloader()->showAnimatedWithTimeInterval(account_style::kSpinnerFade);
  // Only the navigation item lets go of the button. rightButtonItem_ still holds it, so
  // hideSpinner() restores the same object.
  navigationItem().setRightBarButtonItem(nullptr);
}

void ZVEmailViewController::hideSpinner() {
  // A fade-out ends by hiding the preloader, so none is started for one that is already down.
  if (!sinusoidPreloader()->isHidden())
    sinusoidPreloader()->hideAnimatedWithTimeInterval(account_style::kSpinnerFade);
  navigationItem().setRightBarButtonItem(rightButtonItem());
}
