// The account screens against the development server: sign-up, sign-in, social sign-in and the
// password reset, each through the screens as a user drives them.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/screens/account/AccountTestSupport.h"
#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVResetPasswordViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "tools/devserver/DevServer.h"

namespace {

using accounttest::AccountTest;

class AccountDevServerTest : public AccountTest {
 protected:
  // The server keeps its data inside the temporary home, apart from other runs. Its address is
  // read after start(), and useServer() must come before a screen is shown, since it installs the
  // service layer the screens use.
  AccountDevServerTest() {
    devserver::DevServerOptions options;
    options.dataDirectory = home_.path() + "/devserver-data";
    server_ = std::make_unique<devserver::DevServer>(options);
    auto started = server_->start(0);
    EXPECT_TRUE(started) << started.error().toString();
    useServer(server_->baseURL());
  }

  // Opens the form of the button, submits the fields and answers the alert shown, "" when the
  // form succeeded without one. Sign-up's confirmation is tapped away.
  template <class Form>
  std::string submit(const std::string& email, const std::string& password) {
    // Calls left from an earlier submit would end the wait below at once and pass for this one's
    // result.
    delegate_->calls.clear();
    showLogin();
    auto form = openForm<Form>(email, password);
    if (!form) return "no form";
    form->rightButtonItem()->press();
    // Success may show as a delegate call and a refusal as an alert, so either ends the wait. A
    // timeout fails the test inside waitFor() but does not leave this method, which then goes on
    // to takeAlert().
    waitFor([&] {
      return !platform::ui::AlertView::visibleAlerts().empty() || !delegate_->calls.empty();
    });
    return takeAlert();
  }

  // Declared in the derived class, so it is destroyed before the base's clean-up runs and before
  // the temporary home holding its data goes.
  std::unique_ptr<devserver::DevServer> server_;
};

TEST_F(AccountDevServerTest, SignUpThenSignInWithEMail) {
  EXPECT_EQ(submit<ZVSignUpEmailViewController>("lee@example.com", "tones42"),
            "Success! / You successfully registered your account");
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  EXPECT_EQ(authorized(), ARUserInfo::kAccount);
  EXPECT_TRUE(services_->authService()->userInfo()->credential());

  EXPECT_EQ(submit<ZVSignUpEmailViewController>("lee@example.com", "other99"), oops("EmailInUse"));
  EXPECT_EQ(submit<ZVLoginEmailViewController>("lee@example.com", "wrong-password"),
            oops("WrongEmailOrPassword"));
  // submit() clears the calls each time, so this speaks for the last attempt, the one with the
  // wrong password.
  EXPECT_TRUE(delegate_->calls.empty());

  // Signing up had already authorized the user. Without this reset the check for kAccount below
  // could pass on that old state.
  services_->authService()->userInfo()->setAuthorized(ARUserInfo::kNone);
  EXPECT_EQ(submit<ZVLoginEmailViewController>("lee@example.com", "tones42"), "");
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  EXPECT_EQ(authorized(), ARUserInfo::kAccount);
  EXPECT_EQ(services_->authService()->userInfo()->userEmail(), "lee@example.com");
}

TEST_F(AccountDevServerTest, SocialSignInAndPasswordReset) {
  // The script stands in for the social network's own dialog and must be set before the button is
  // tapped. Its e-mail address is the one the reset form sends later.
  platform::VVSDKLoginScript script;
  script.login = platform::VVSDKLoginScript::Outcome::Token;
  script.token = "social-token";
  script.userID = "77001";
  script.email = "mo@example.com";
  platform::VVSDKLoginBackend::setScript(script);
  showLogin();
  login_->vavezaziButton()->simulateTap();
  waitFor([&] {
    return !delegate_->calls.empty() || !platform::ui::AlertView::visibleAlerts().empty();
  });
  EXPECT_EQ(takeAlert(), "");
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  EXPECT_EQ(authorized(), ARUserInfo::kAccount);

  showLogin();
  login_->emailButton()->simulateTap();
  top<ZVLoginEmailViewController>()->resetPasswordButton()->simulateTap();
  // The reset form comes in a navigation controller of its own, presented over the login stack, so
  // top() would not find it.
  auto resetNavigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(
      navigation_->presentedViewController());
  ASSERT_TRUE(resetNavigation);
  auto reset = std::dynamic_pointer_cast<ZVResetPasswordViewController>(
      resetNavigation->topViewController());
  reset->emailTextField()->setText("mo@example.com");
  reset->sendButton()->simulateTap();
  waitFor([&] { return !platform::ui::AlertView::visibleAlerts().empty(); });
  // The title is read before takeAlert(), because tapping the alert away is also expected to close
  // the reset form.
  EXPECT_EQ(platform::ui::AlertView::visibleAlerts().front()->title(),
            account_style::localized("Check email"));
  takeAlert();
  EXPECT_FALSE(navigation_->presentedViewController());
}

}  // namespace
