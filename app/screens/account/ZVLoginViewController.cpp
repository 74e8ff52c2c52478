/*
 * Shows the start screen for signing in and carries the outcome back to its delegate. E-mail login
 * and sign-up push a form that reports through operationSucceeded(), while the social login opens
 * a session, reads the profile and passes token and id to the auth service. Both routes meet in
 * autorizationSucceeded(), which dismisses the screen before telling the delegate; skipping
 * dismisses it the same way but reports a skip. The preloader stays up across all steps of the
 * social login, so each way out of that chain has to hide it.
 */
#include "app/screens/account/ZVLoginViewController.h"

#include "app/api/ARUserInfo.h"
#include "app/api/ZVAuthService.h"
#include "app/screens/account/AccountServices.h"
#include "app/screens/account/AccountStyle.h"
#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVServerChoosingViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "app/services/ZVServiceLayer.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/app/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/social/VVSDKLogin.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Screen.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

namespace {

// The social network's own colour on its button.
Color socialColor() { return Color::rgba255(66, 72, 160); }

std::shared_ptr<platform::ui::Label> whiteLabel(const Rect& frame, const std::string& text,
                                                const Font& font) {
  auto label = std::make_shared<platform::ui::Label>(frame);
  label->setText(text);
  label->setFont(font);
  label->setTextColor(Color::whiteColor());
  label->setTextAlignment(platform::ui::TextAlignment::Center);
  // Zero means no limit on the number of lines, so longer translations wrap within the frame's
  // width.
  label->setNumberOfLines(0);
  label->setLineBreakMode(platform::graphics::LineBreakMode::WordWrap);
  return label;
}

}  // namespace

ZVLoginViewController::~ZVLoginViewController() {
  // The observer is registered under this raw pointer, so the entry has to go before the address
  // becomes invalid.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

const std::shared_ptr<ZVSinusoidPreloader>& ZVLoginViewController::sinusoidPreloader() {
  if (!sinusoidPreloader_) sinusoidPreloader_ = ZVSinusoidPreloader::initWithView(view());
  return sinusoidPreloader_;
}

std::string ZVLoginViewController::backgroundImageName(double screenHeight) {
  // The limit itself still counts as a small screen.
  return screenHeight <= kSmallScreenHeight ? "4inchLoginBGi" : "5inchLoginBGi";
}

void ZVLoginViewController::loadView() {
  const Rect bounds = platform::ui::Screen::main().bounds();
  const double width = bounds.width(), height = bounds.height();
  auto root = std::make_shared<platform::ui::View>(bounds);
  root->setBackgroundColor(account_style::accentColor());
  backgroundView_ = std::make_shared<platform::ui::ImageView>(bounds);
  backgroundView_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  root->addSubview(backgroundView_);

  // The heading hangs from the top in proportion to the height, while the buttons are placed from
  // the bottom. On a screen 568 high the title starts at about 96.6 and the subtitle at about
  // 158.6, ending near 202.6, well above the first button at 292.
  const double top = height * 0.17;
  root->addSubview(whiteLabel(Rect(20, top, width - 40, 56), account_style::localized("LoginTitle"),
                              Font::boldSystemFont(46)));
  root->addSubview(whiteLabel(Rect(30, top + 62, width - 60, 44),
                              account_style::localized("LoginSubtitle"), Font::systemFont(16)));

  auto self = std::static_pointer_cast<ZVLoginViewController>(shared_from_this());
  // A template at y = 0, so each offset below is the button's final y. With a height of 568 the
  // buttons start at 292, 348, 404 and 456, and the terms note at 510.
  const Rect button(30, 0, width - 60, 46);
  vvButton_ =
      account_style::filledButton(button.offsetBy(0, height - 276),
                                  account_style::localized("LoginWithVavezazi"), socialColor());
  emailButton_ =
      account_style::filledButton(button.offsetBy(0, height - 220),
                                  account_style::localized("LoginWithEmail"), Color::whiteColor());
  // This button is filled white, so its title takes the accent colour to stay readable.
  emailButton_->setTitleColor(account_style::accentColor());
  registerButton_ = account_style::filledButton(button.offsetBy(0, height - 164),
                                                account_style::localized("RegisterWithEmail"),
                                                Color::clearColor());
  // The fill is clear, so the border is what makes this look like a button.
  registerButton_->layer().setBorderWidth(2);
  registerButton_->layer().setBorderColor(Color::whiteColor());
  skipButton_ = std::make_shared<platform::ui::Button>(button.offsetBy(0, height - 112));
  skipButton_->setTitle(account_style::localized("SkipLogin"));
  skipButton_->setTitleColor(Color::withWhite(1, 0.85));
  skipButton_->titleLabel()->setFont(Font::systemFont(16));
  account_style::onTap(*vvButton_, self, &ZVLoginViewController::loginWithVV);
  account_style::onTap(*emailButton_, self, &ZVLoginViewController::loginWithEmail);
  account_style::onTap(*registerButton_, self, &ZVLoginViewController::registerInZorvik);
  account_style::onTap(*skipButton_, self, &ZVLoginViewController::cancel);
  for (const auto& b : {vvButton_, emailButton_, registerButton_, skipButton_}) root->addSubview(b);

  termsView_ = whiteLabel(Rect(24, height - 58, width - 48, 40),
                          account_style::localized("LoginTermsNote"), Font::systemFont(11));
  root->addSubview(termsView_);
  setView(root);
}

void ZVLoginViewController::viewDidLoad() {
  configureBackground();
  configureServerChoosingButton();
  // The notification centre keeps this handler until the destructor removes it. A strong reference
  // would keep the screen alive, and the destructor would never run.
  std::weak_ptr<ZVLoginViewController> weak =
      std::static_pointer_cast<ZVLoginViewController>(shared_from_this());
  platform::NotificationCenter::defaultCenter().addObserver(
      this, platform::kApplicationWillEnterForegroundNotification,
      platform::Application::sharedApplication().get(), [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationWillEnterForeground();
      });
}

void ZVLoginViewController::viewWillAppear(bool) {
  ZVAppTracker::trackLoginView();
  if (auto* navigation = navigationController()) {
    // Set on each appearance because the e-mail forms show the bar and turn the swipe-back gesture
    // on; coming back from one has to undo both.
    navigation->setNavigationBarHidden(true, false);
    navigation->view()->setTintColor(account_style::accentColor());
    navigation->interactivePopGestureRecognizer()->setEnabled(false);
  }
}

void ZVLoginViewController::configureBackground() {
  backgroundView_->setImage(
      platform::ui::Image::named(backgroundImageName(platform::ui::Screen::main().size().height)));
}

void ZVLoginViewController::configureServerChoosingButton() {
  // The button gets no title or image, so nothing marks this 40 by 40 corner as a control.
  serverButton_ = std::make_shared<platform::ui::Button>(Rect(0, 0, 40, 40),
                                                         platform::ui::Button::Type::System);
  // The screen owns the button and the button owns the handler, so the handler must not own the
  // screen.
  std::weak_ptr<ZVLoginViewController> weak =
      std::static_pointer_cast<ZVLoginViewController>(shared_from_this());
  serverButton_->addTarget(
      this,
      [weak](platform::ui::Control& sender) {
        if (auto self = weak.lock()) self->chooseServer(sender);
      },
      platform::ui::kControlEventTouchDownRepeat);
  view()->addSubview(serverButton_);
}

void ZVLoginViewController::chooseServer(const platform::ui::Control& sender) {
  const auto& touches = sender.currentTouches();
  // The touch list must be checked before front() is read. The count has to match exactly, so a
  // longer run of taps presents the chooser once and not again for each further tap.
  if (touches.empty() || touches.front().tapCount != kServerChooserTapCount) return;
  presentViewController(platform::ui::SceneRegistry::shared().instantiate(
                            ZVServerChoosingViewController::kSceneIdentifier),
                        true);
}

// Takes the preloader down when the app comes back, even if a social login is still unanswered. A
// later hideSpinner() does nothing once the preloader is hidden.
void ZVLoginViewController::applicationWillEnterForeground() { hideSpinner(); }

void ZVLoginViewController::cancel() {
  // Dismissing may release the last other reference to this screen, and delegate_ is still needed
  // afterwards.
  auto keep = shared_from_this();
  dismissViewController(true);
  if (auto delegate = delegate_.lock()) delegate->autorizationSkipped();
}

void ZVLoginViewController::autorizationSucceeded() {
  // Kept alive for the same reason as in cancel(): the delegate is called after the dismissal.
  auto keep = shared_from_this();
  dismissViewController(true);
  if (auto delegate = delegate_.lock()) delegate->authorizationSucceeded();
}

void ZVLoginViewController::operationSucceeded() {
  // Comes before the dismissal and the delegate call, so whoever hears of the success already
  // finds the account state in place.
  AccountServices::serviceLayer()->authService()->userInfo()->setAuthorized(ARUserInfo::kAccount);
  autorizationSucceeded();
}

void ZVLoginViewController::pushEmailForm(const std::string& identifier) {
  auto form = std::dynamic_pointer_cast<ZVEmailViewController>(
      platform::ui::SceneRegistry::shared().instantiate(identifier));
  // The cast gives null when the registry returns nothing or a controller that is not an e-mail
  // form; in that case, or without a navigation controller, the tap has no effect.
  if (!form || !navigationController()) return;
  // Set before the push, so the form can report from the moment it is on screen. The form keeps
  // only a weak reference, which avoids a cycle through the navigation stack.
  form->setDelegate(std::static_pointer_cast<ZVLoginViewController>(shared_from_this()));
  navigationController()->pushViewController(form, true);
}

void ZVLoginViewController::registerInZorvik() {
  // Reachability is checked on each tap, and no form is pushed when the check fails.
  if (account_style::serverIsReachable())
    pushEmailForm(ZVSignUpEmailViewController::kSceneIdentifier);
}

void ZVLoginViewController::loginWithEmail() {
  if (account_style::serverIsReachable())
    pushEmailForm(ZVLoginEmailViewController::kSceneIdentifier);
}

void ZVLoginViewController::loginWithVV() {
  // Recorded before the reachability check, so an attempt counts even when the server can't be
  // reached.
  ZVAppTracker::trackLoginAttemptWithMethod(ZVAppTracker::kLoginMethodSocial);
  if (!account_style::serverIsReachable()) return;
  // Comes after the check, as returning early with the preloader up would leave nothing to hide
  // it.
  showSpinner();
  openVVSession();
}

void ZVLoginViewController::openVVSession() {
  platform::VVSDKLoginManager manager;
  // An old token is dropped first, so the login below starts without an earlier session.
  if (platform::VVSDKAccessToken::currentAccessToken()) manager.logOut();
  auto self = std::static_pointer_cast<ZVLoginViewController>(shared_from_this());
  manager.logInWithReadPermissions(
      {"public_profile"}, this,
      [self](const std::optional<platform::VVSDKLoginManagerLoginResult>& result,
             const platform::OptionalError& error) {
        if (error) {
          self->hideSpinner();
          ZVAppTracker::sendEvent("Login", "Vavezazi Login", "Failed Vavezazi Login");
          return self->handleAuthError(*error);
        }
        // A cancelled login ends quietly: the preloader goes and no alert is shown. When the login
        // went through, the preloader stays up for the profile request and the server's answer.
        if (!result || result->isCancelled) return self->hideSpinner();
        self->sendVavezaziUserInfoToServer();
      });
}

void ZVLoginViewController::sendVavezaziUserInfoToServer() {
  auto self = std::static_pointer_cast<ZVLoginViewController>(shared_from_this());
  platform::VVSDKGraphRequest("me", {{"fields", "email,name"}})
      .startWithCompletionHandler(
          [self](const platform::Value& result, const platform::OptionalError&) {
            // One handler serves both the auth service's answer and the local failure below, so
            // hiding the preloader and showing the alert happen in one place.
            auto onAnswer = [self](const std::optional<std::string>&,
                                   const platform::OptionalError& error) {
              self->hideSpinner();
              if (error)
                return self->showAllertWithTitle(account_style::localized("Opps"),
                                                 account_style::localized("FailedAuth"));
              ZVAppTracker::sendScreenView("Successful Vavezazi Login");
              self->autorizationSucceeded();
            };
            const auto token = platform::VVSDKAccessToken::currentAccessToken();
            const std::string* id = result["id"].string();
            // The auth service does not answer a request without a token or an id; end the wait
            // here instead of leaving the preloader up.
            if (!token || !id)
              return onAnswer(std::nullopt, platform::Error(platform::kVVSDKErrorDomain, 0));
            // The address is optional: a profile without one still signs in, with an empty
            // optional passed on. The pointer refers into result, so its text is copied while
            // result is alive.
            const std::string* email = result["email"].string();
            AccountServices::serviceLayer()->authService()->authenticateWithToken(
                token->tokenString(), "vavezazi", *id,
                email ? std::optional<std::string>(*email) : std::nullopt, onAnswer);
          });
}

void ZVLoginViewController::handleAuthError(const platform::Error& error) {
  // Title and description come from the SDK's error details, and a missing entry becomes an empty
  // string.
  showAllertWithTitle(error.userInfo[platform::kVVSDKErrorLocalizedTitleKey].stringOr(""),
                      error.userInfo[platform::kVVSDKErrorLocalizedDescriptionKey].stringOr(""));
}

void ZVLoginViewController::showAllertWithTitle(const std::string& title,
                                                const std::string& message) {
  // Takes finished text, so callers localize beforehand; the SDK's own messages are shown as they
  // come.
  account_style::showTextAlert(title, message);
}

void ZVLoginViewController::showSpinner() {
  // Unlike the e-mail form, this screen has no bar button to take away while it waits.
  sinusoidPreloader()->showAnimatedWithTimeInterval(account_style::kSpinnerFade);
}

void ZVLoginViewController::hideSpinner() {
  // A fade-out ends by hiding the preloader, so none is started for one that is already down.
  if (!sinusoidPreloader()->isHidden())
    sinusoidPreloader()->hideAnimatedWithTimeInterval(account_style::kSpinnerFade);
}
