/*
 * Drives the login screen through taps and checks what it presents, alerts, tracks and tells its
 * delegate. The fixture starts a loopback HTTP server, points the app at it and then shows the
 * screen, so that a test only has to set a reply or a social-login script and tap. Scripted login
 * answers arrive when the main run loop is drained, while a step that crosses HTTP needs waitFor
 * with a condition that marks its end. The negative checks matter as much as the positive ones:
 * they show that no request, token or delegate call slipped out.
 */
#include "app/screens/account/ZVLoginViewController.h"

#include <gtest/gtest.h>

#include "app/api/ApiTestFixture.h"
#include "app/screens/account/AccountTestSupport.h"
#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVServerChoosingViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "testing/LoopbackServer.h"

namespace {

using accounttest::AccountTest;

// A link monitor that reports no connection whatever the machine's real network does, so that the
// offline test gives the same result everywhere.
struct NoLink : platform::net::NetworkLinkMonitor {
  platform::net::NetworkStatus linkStatus() const override {
    return platform::net::NetworkStatus::NotReachable;
  }
};

class LoginScreenTest : public AccountTest {
 protected:
  // server_ is already constructed when this body runs, so its URL is known. The server is set
  // before the screen is shown, so that nothing the screen does on appearing can go to another
  // one.
  LoginScreenTest() {
    useServer(server_.url("/"));
    showLogin();
  }
  // One prepared answer of the social network. The identity fields are filled for every outcome,
  // and a test changes single fields afterwards, such as the error texts or graphFails.
  // SocialLoginSendsTheProfileToTheServer expects these same values in its request, so change both
  // together.
  static platform::VVSDKLoginScript script(platform::VVSDKLoginScript::Outcome outcome) {
    platform::VVSDKLoginScript s;
    s.login = outcome;
    s.token = "vv-token";
    s.userID = "4242";
    s.email = "ann@example.com";
    return s;
  }
  bool spinnerShown() { return shownAfterFade(*login_->sinusoidPreloader()); }
  // Compares whole lines, so the expected text needs its leading letter and any parameters exactly
  // as recorded; a line that merely starts with the text does not count.
  bool recorded(const std::string& line) {
    return std::find(recorder_->lines.begin(), recorder_->lines.end(), line) !=
           recorder_->lines.end();
  }

  zvtest::LoopbackServer server_;
};

// The taps go to the window at (20, 20), the middle of the 40 by 40 corner, so the test also fails
// if another view covers the button there.
TEST_F(LoginScreenTest, SixteenRepeatedTapsOnTheCornerOpenTheServerChooser) {
  const auto corner = login_->serverChoosingButton();
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->frame(), platform::ui::Rect(0, 0, 40, 40));
  EXPECT_FALSE(corner->currentTitle());
  for (int tap = 1; tap <= 15; ++tap) window_->tap({20, 20});
  EXPECT_FALSE(navigation_->presentedViewController()) << "15 taps open nothing";
  window_->tap({20, 20});
  EXPECT_TRUE(std::dynamic_pointer_cast<ZVServerChoosingViewController>(
      navigation_->presentedViewController()));
  navigation_->dismissViewController(false);
  // This tells a screen that opens the chooser at the sixteenth tap from one that opens it at
  // every tap from the sixteenth on.
  window_->tap({20, 20});  // the 17th tap of the series opens nothing
  EXPECT_FALSE(navigation_->presentedViewController());
}

// 480 is kSmallScreenHeight itself and still gets the small image, so the limit is inclusive. The
// size check then shows that an image was really loaded for the 568-point test screen and not just
// named.
TEST_F(LoginScreenTest, TheBackgroundFollowsTheScreenHeight) {
  EXPECT_EQ(ZVLoginViewController::backgroundImageName(480), "4inchLoginBGi");
  EXPECT_EQ(ZVLoginViewController::backgroundImageName(568), "5inchLoginBGi");
  ASSERT_TRUE(login_->backgroundView()->image());
  EXPECT_EQ(login_->backgroundView()->image()->size(), (platform::ui::Size{320, 568}));
}

TEST_F(LoginScreenTest, ButtonsOpenTheFormsOrSkipAndTheAppearanceIsSet) {
  EXPECT_TRUE(navigation_->isNavigationBarHidden());
  EXPECT_FALSE(navigation_->interactivePopGestureRecognizer()->isEnabled());
  EXPECT_TRUE(login_->hidesBottomBarWhenPushed());
  EXPECT_TRUE(recorded("S Login View"));
  EXPECT_TRUE(recorded("F LoginPage_view"));

  login_->emailButton()->simulateTap();
  auto login = top<ZVLoginEmailViewController>();
  ASSERT_TRUE(login);
  // The bar and the back swipe belong to the navigation controller, which all pushed screens
  // share. What the login screen turns off must therefore be on again for a form, and off once
  // more after the pop.
  EXPECT_FALSE(navigation_->isNavigationBarHidden());
  EXPECT_TRUE(navigation_->interactivePopGestureRecognizer()->isEnabled());
  EXPECT_TRUE(login->userNameField()->isFirstResponder());
  EXPECT_EQ(login->title(), account_style::localized("EmailNavTitle"));
  EXPECT_EQ(login->rightButtonItem()->title(), account_style::localized("LoginBarButtonTitle"));
  EXPECT_EQ(login->passwordField()->placeholder(), account_style::localized("PasswordOnZorvik"));
  EXPECT_TRUE(login->passwordField()->isSecureTextEntry());
  login->userNameField()->pressReturn();
  EXPECT_TRUE(login->passwordField()->isFirstResponder()) << "return moves to the password";
  navigation_->popViewController(false);
  EXPECT_TRUE(navigation_->isNavigationBarHidden());

  login_->registerButton()->simulateTap();
  auto signUp = top<ZVSignUpEmailViewController>();
  ASSERT_TRUE(signUp);
  EXPECT_EQ(signUp->title(), account_style::localized("RegistrationNavTitle"));
  EXPECT_EQ(signUp->passwordField()->placeholder(), account_style::localized("CreateAPassword"));
  EXPECT_TRUE(recorded("S Registration View"));
  navigation_->popViewController(false);

  // Skipping takes down the whole navigation controller that root_ presented, which is why root_
  // is asked here and not the login screen.
  login_->skipButton()->simulateTap();
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"skipped"});
  EXPECT_EQ(takeAlert(), "");
}

TEST_F(LoginScreenTest, WithoutAConnectionEveryButtonOnlyAlerts) {
  useServer("https://zorvik.vesk.viz/");
  environment_.setNetworkLink(std::make_shared<NoLink>());
  // The script would let a login succeed, so one started in spite of the missing link would leave
  // an access token behind and fail the check after the loop.
  platform::VVSDKLoginBackend::setScript(script(platform::VVSDKLoginScript::Outcome::Token));
  for (const auto& button :
       {login_->vavezaziButton(), login_->emailButton(), login_->registerButton()}) {
    button->simulateTap();
    EXPECT_EQ(takeAlert(), oops("CheckInternetConnection"));
    EXPECT_EQ(navigation_->topViewController(), login_);
    EXPECT_FALSE(spinnerShown());
  }
  EXPECT_FALSE(platform::VVSDKAccessToken::currentAccessToken()) << "no login was started";
  EXPECT_TRUE(recorded(R"(F Login_attempted {"method":"vavezazi"})"))
      << "the attempt is counted before the test";
}

TEST_F(LoginScreenTest, SocialLoginCancelledOrFailedLeavesTheScreenAsItWas) {
  platform::VVSDKLoginBackend::setScript(script(platform::VVSDKLoginScript::Outcome::Cancel));
  login_->vavezaziButton()->simulateTap();
  // The spinner can be seen here because the scripted answer is not delivered until the run loop
  // is drained.
  EXPECT_TRUE(spinnerShown());
  platform::RunLoop::main().drain();
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(takeAlert(), "") << "a cancel shows nothing";
  // Must stay ahead of the failing login below, which records this very line. Here it shows that a
  // cancel is not counted as a failure.
  EXPECT_FALSE(recorded("E Login|Vavezazi Login|Failed Vavezazi Login"));

  auto failing = script(platform::VVSDKLoginScript::Outcome::Error);
  failing.errorTitle = "Not allowed";
  failing.errorMessage = "The app may not use your account.";
  platform::VVSDKLoginBackend::setScript(failing);
  login_->vavezaziButton()->simulateTap();
  platform::RunLoop::main().drain();
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(takeAlert(), "Not allowed / The app may not use your account.");
  EXPECT_TRUE(recorded("E Login|Vavezazi Login|Failed Vavezazi Login"));
  // Neither outcome yields a token, so there is nothing to exchange and the app's own server is
  // not contacted.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(LoginScreenTest, SocialLoginSendsTheProfileToTheServer) {
  server_.on(
      "POST", "/oauth/token",
      zvtest::Reply::json(
          R"({"access_token":"A","token_type":"Bearer","expires_in":60,"refresh_token":"R"})"));
  // With an older token in place, finding "vv-token" afterwards proves that the login replaced it
  // and did not reuse it.
  platform::VVSDKAccessToken::setCurrentAccessToken(platform::VVSDKAccessToken("old", "1"));
  platform::VVSDKLoginBackend::setScript(script(platform::VVSDKLoginScript::Outcome::Token));
  login_->vavezaziButton()->simulateTap();
  // The exchange goes over a real socket, so draining once would not be enough. The delegate call
  // marks the end of the login, and the checks below rely on it having happened.
  waitFor([&] { return !delegate_->calls.empty(); });
  EXPECT_EQ(platform::VVSDKAccessToken::currentAccessToken()->tokenString(), "vv-token");
  auto fields = zvapitest::fieldsOf(server_.lastRequest());
  EXPECT_EQ(fields["grant_type"], "social_token");
  EXPECT_EQ(fields["social_token"], "vv-token");
  EXPECT_EQ(fields["social_type"], "vavezazi");
  EXPECT_EQ(fields["social_id"], "4242");
  EXPECT_EQ(fields["social_email"], "ann@example.com");
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  EXPECT_EQ(authorized(), ARUserInfo::kAccount);
  EXPECT_TRUE(recorded("S Successful Vavezazi Login"));
  EXPECT_FALSE(root_->presentedViewController());
}

// Two different failures end in the same alert: the server refuses the token with a 400, or the
// profile comes back without an id and the token is never sent.
TEST_F(LoginScreenTest, SocialLoginRefusedOrWithoutAProfileIdAlertsFailedAuth) {
  server_.on("POST", "/oauth/token",
             zvtest::Reply::json(R"({"success":false,"error":"invalid_grant"})", 400));
  platform::VVSDKLoginBackend::setScript(script(platform::VVSDKLoginScript::Outcome::Token));
  login_->vavezaziButton()->simulateTap();
  // The delegate hears nothing of a failure, so the alert is the event to wait for.
  waitFor([&] { return !platform::ui::AlertView::visibleAlerts().empty(); });
  EXPECT_EQ(takeAlert(), oops("FailedAuth"));
  EXPECT_FALSE(spinnerShown());

  auto noProfile = script(platform::VVSDKLoginScript::Outcome::Token);
  noProfile.graphFails = true;  // the graph's answer then holds no id
  platform::VVSDKLoginBackend::setScript(noProfile);
  // The refused login above has already made a request, so the count is compared with this value
  // and not with zero.
  const auto before = server_.requestCount();
  login_->vavezaziButton()->simulateTap();
  platform::RunLoop::main().drain();
  EXPECT_EQ(takeAlert(), oops("FailedAuth"));
  EXPECT_FALSE(spinnerShown()) << "the wait ends instead of hanging";
  EXPECT_EQ(server_.requestCount(), before);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_EQ(authorized(), ARUserInfo::kNone);
}

// The spinner is put up by hand with no login running, so no login answer can take it down and
// only the return to the foreground is left to do it.
TEST_F(LoginScreenTest, ReturningToTheForegroundTakesThePreloaderDown) {
  login_->showSpinner();
  auto app = platform::Application::sharedApplication();
  app->enterBackground();
  app->enterForeground();
  EXPECT_FALSE(spinnerShown());
}

}  // namespace
