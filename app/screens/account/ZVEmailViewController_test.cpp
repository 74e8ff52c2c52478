/*
 * Drives the login, sign-up and password reset forms through their controls against a loopback
 * server, and checks alerts, requests, navigation and delegate calls. Each test sets the server's
 * replies, opens a form from the login screen, submits it and waits for an alert or a delegate
 * call before looking at the outcome. The mapping from error codes to messages is also tested
 * directly, without a form. Loops over cases share one fixture, so they put the navigation back
 * before the next case and compare request counts with a value read beforehand.
 */
#include "app/screens/account/ZVEmailViewController.h"

#include <gtest/gtest.h>

#include "app/api/ApiTestFixture.h"
#include "app/screens/account/AccountTestSupport.h"
#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVResetPasswordViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "platform/net/HTTPResponseSerializer.h"
#include "testing/LoopbackServer.h"

namespace {

using accounttest::AccountTest;

// A complete token answer, used for both the login and the registration endpoint.
constexpr const char* kTokenReply =
    R"({"access_token":"A","token_type":"Bearer","expires_in":3600,"refresh_token":"R"})";

class EmailFormTest : public AccountTest {
 protected:
  EmailFormTest() {
    // The server address is set before the login screen is shown.
    useServer(server_.url("/"));
    showLogin();
  }
  bool submitButtonShown(ZVEmailViewController& form) {
    // Comparing pointers works because the form makes its button once and puts the same object
    // back after a request.
    return form.navigationItem().rightBarButtonItem() == form.rightButtonItem();
  }

  zvtest::LoopbackServer server_;
};

TEST_F(EmailFormTest, TheFieldsAreCheckedBeforeAnyRequest) {
  // Valid input gets a successful answer, so an unexpected alert can't be blamed on the server.
  server_.on("POST", "/oauth/token", zvtest::Reply::json(kTokenReply));
  struct Case {
    std::string email, password, alert;
  };
  // An empty alert marks input that must go through. The first four rows fail on the address
  // although the password is long enough, the next three fail on the password, and the last two
  // sit exactly at the limit of six characters.
  const std::vector<Case> cases = {
      {"", "secret1", oops("InvalidUserNameMessage")},
      {"ann", "secret1", oops("InvalidUserNameMessage")},
      {"ann@", "secret1", oops("InvalidUserNameMessage")},
      {"ann example@mail.com", "secret1", oops("InvalidUserNameMessage")},
      {"ann@example.com", "", oops("IncorrectPasswordMessage")},
      {"ann@example.com", "12345", oops("IncorrectPasswordMessage")},
      // Five characters in ten bytes are still five characters.
      {"ann@example.com", "\u00e9\u00e9\u00e9\u00e9\u00e9", oops("IncorrectPasswordMessage")},
      {"ann@example.com", "123456", ""},
      {"ANN.LEE+TONES@EXAMPLE.COM", "123456", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    // The server's count runs on across the cases, so each one is judged by the difference.
    const auto before = server_.requestCount();
    auto form = openForm<ZVLoginEmailViewController>(c.email, c.password);
    form->rightButtonItem()->press();
    if (c.alert.empty()) {
      // The request is answered asynchronously, and the delegate call is the last step of a
      // successful login.
      waitFor([&] { return !delegate_->calls.empty(); });
      EXPECT_EQ(server_.requestCount(), before + 1);
      // The address must arrive as typed: capitals are not lowered and the plus sign survives the
      // form encoding.
      EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["username"], c.email);
      EXPECT_EQ(takeAlert(), "");
      // Without this the next successful case would find the old call and stop waiting at once.
      // The login screen has dismissed itself as well, so a new one is shown.
      delegate_->calls.clear();
      showLogin();
    } else {
      // No wait is needed, because the form checks its fields and shows the alert within the
      // button press.
      EXPECT_EQ(takeAlert(), c.alert);
      EXPECT_EQ(server_.requestCount(), before);
      EXPECT_FALSE(shownAfterFade(*form->sinusoidPreloader()));
      // Popped without animation, so the next case opens its form from the login screen again.
      navigation_->popViewController(false);
    }
  }
}

TEST_F(EmailFormTest, ErrorCodesPickTheAlertMessage) {
  struct Case {
    std::int64_t code;
    int replyCode;
    const char* expected;
  };
  // The third row is the one that depends on the order of the tests: the code alone would mean
  // wrong credentials, but reply code 6 wins. The fifth shows that another reply code leaves -1011
  // with its usual message, and the rows with -1004 and 0 fall back to the default key.
  const Case cases[] = {
      {-1011, 0, "WrongEmailOrPassword"},
      {6, 0, "EmailInUse"},
      {-1011, 6, "EmailInUse"},
      {-1004, 0, "LoginFailed"},
      {-1011, 400, "WrongEmailOrPassword"},
      {0, 0, "LoginFailed"},
  };
  for (const auto& c : cases) {
    platform::Error error("NSURLErrorDomain", c.code);
    // A replyCode of 0 stands for an error without a server reply, so userInfo is left as it was.
    if (c.replyCode)
      error.userInfo = platform::Value::map(
          {{platform::net::kJSONResponseErrorKey, platform::Value::map({{"code", c.replyCode}})}});
    EXPECT_EQ(ZVEmailViewController::messageKeyForError(error, "LoginFailed"), c.expected)
        << c.code << " with reply code " << c.replyCode;
  }
}

TEST_F(EmailFormTest, ServerRefusalsShowTheirAlertAndLeaveTheFormAsItWas) {
  struct Case {
    bool signUp;
    zvtest::Reply reply;
    std::string alert;
  };
  // Both refusals carry an HTTP error status, so it is the code in the body, 400 or 6, that tells
  // them apart.
  const auto refused = zvtest::Reply::json(
      R"({"success":false,"code":400,"message":"Wrong","error":"invalid_grant"})", 400);
  const auto taken = zvtest::Reply::json(
      R"({"success":false,"code":6,"message":"Taken","error":"email_in_use"})", 409);
  // A success status with a body that can't be parsed is still a failure. It matches neither
  // special code, so each form shows its own default message.
  const auto broken = zvtest::Reply::text("not json", 200);
  const std::vector<Case> cases = {
      {false, refused, oops("WrongEmailOrPassword")},
      {true, refused, oops("WrongEmailOrPassword")},
      {true, taken, oops("EmailInUse")},
      {false, broken, oops("LoginFailed")},
      {true, broken, oops("RegistrationFailed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert + (c.signUp ? " (sign-up)" : " (login)"));
    // The reply waits until the form has been seen with its request running.
    zvtest::Reply held = c.reply;
    // Held back so that the preloader and the missing button can be seen while the request is
    // still running.
    held.hold = true;
    server_.on("POST", c.signUp ? "/oauth/registration" : "/oauth/token", held);
    std::shared_ptr<ZVEmailViewController> form =
        c.signUp ? std::shared_ptr<ZVEmailViewController>(
                       openForm<ZVSignUpEmailViewController>("ann@example.com", "secret1"))
                 : openForm<ZVLoginEmailViewController>("ann@example.com", "secret1");
    // Read after the form is open, so the wait below counts only what the press sends.
    const auto before = server_.requestCount();
    form->rightButtonItem()->press();
    EXPECT_TRUE(shownAfterFade(*form->sinusoidPreloader()));
    EXPECT_FALSE(submitButtonShown(*form)) << "no second submit while the request runs";
    // The reply is released only once the request has reached the server. If none comes the test
    // stops here, as the later waits would have nothing to wait for.
    ASSERT_TRUE(server_.waitForRequests(before + 1));
    server_.releaseHeldReplies();
    waitFor([&] { return !platform::ui::AlertView::visibleAlerts().empty(); });
    EXPECT_EQ(takeAlert(), c.alert);
    EXPECT_FALSE(shownAfterFade(*form->sinusoidPreloader()));
    EXPECT_TRUE(submitButtonShown(*form));
    // A refusal must leave the form on top, the user unauthorized and the delegate untold, so that
    // another attempt can follow.
    EXPECT_EQ(navigation_->topViewController(), form);
    EXPECT_EQ(authorized(), ARUserInfo::kNone);
    EXPECT_TRUE(delegate_->calls.empty());
    navigation_->popViewController(false);
  }
}

TEST_F(EmailFormTest, LoginPopsAtOnceAndSignUpOnlyAfterTheConfirmation) {
  server_.on("POST", "/oauth/token", zvtest::Reply::json(kTokenReply));
  server_.on("POST", "/oauth/registration", zvtest::Reply::json(kTokenReply));
  auto signUp = openForm<ZVSignUpEmailViewController>("new@example.com", "secret1");
  signUp->rightButtonItem()->press();
  // Sign-up announces its success in an alert, and the form pops only when that alert has been
  // answered.
  waitFor([&] { return !platform::ui::AlertView::visibleAlerts().empty(); });
  EXPECT_EQ(navigation_->topViewController(), signUp) << "still shown under the confirmation";
  EXPECT_EQ(server_.lastRequest().path, "/oauth/registration");
  EXPECT_EQ(takeAlert(), "Success! / You successfully registered your account");
  // There is no wait between taking the alert and this check: answering it runs the pop, the
  // delegate call and the dismissal in one go.
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  // Set by the login screen when the form reports success, before that screen dismisses itself.
  EXPECT_EQ(authorized(), ARUserInfo::kAccount);
  EXPECT_FALSE(root_->presentedViewController()) << "the login screen dismissed itself";
  EXPECT_NE(std::find(recorder_->lines.begin(), recorder_->lines.end(),
                      "E Registration|Registration|Successful Registration"),
            recorder_->lines.end());

  // The recorded call is from the sign-up. Left in place, it would end the wait for the login too
  // early.
  delegate_->calls.clear();
  showLogin();
  auto login = openForm<ZVLoginEmailViewController>("new@example.com", "secret1");
  login->passwordField()->becomeFirstResponder();
  login->passwordField()->pressReturn();  // return in the password field submits
  waitFor([&] { return !delegate_->calls.empty(); });
  // Login shows no confirmation, which is the difference from sign-up that this test is about.
  EXPECT_EQ(takeAlert(), "");
  EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["grant_type"], "password");
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"succeeded"});
  EXPECT_NE(std::find(recorder_->lines.begin(), recorder_->lines.end(),
                      "E Login|Email Login|Successful Email Login"),
            recorder_->lines.end());
}

TEST_F(EmailFormTest, PasswordResetConfirmsOrSaysSomethingWentWrong) {
  struct Case {
    zvtest::Reply reply;
    bool sent;
  };
  // Only the first reply counts as sent. The second is refused by its success flag and the third
  // by its HTTP status, and both must lead to the same general alert.
  const std::vector<Case> cases = {
      {zvtest::Reply::json(R"({"success":true,"code":200,"message":"ok","data":{}})"), true},
      {zvtest::Reply::json(R"({"success":false,"code":400,"message":"no"})"), false},
      {zvtest::Reply::json(R"({"message":"down"})", 500), false},
  };
  for (const auto& c : cases) {
    server_.on("POST", "/api/v3/user/restore-password", c.reply);
    auto form = openForm<ZVLoginEmailViewController>("", "");
    form->resetPasswordButton()->simulateTap();
    // Two levels up from the root: the root presents the login's navigation, and that presents the
    // navigation controller holding the reset form.
    auto resetNavigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(
        root_->presentedViewController()->presentedViewController());
    ASSERT_TRUE(resetNavigation);
    auto reset = std::dynamic_pointer_cast<ZVResetPasswordViewController>(
        resetNavigation->topViewController());
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->emailTextField()->isFirstResponder());

    // A malformed address is answered at once by an alert, and the form stays open for the valid
    // one that follows.
    reset->emailTextField()->setText("nobody");
    reset->sendButton()->simulateTap();
    EXPECT_EQ(takeAlert(), oops("InvalidUserNameMessage"));

    reset->emailTextField()->setText("ann@example.com");
    // Taken after the rejected attempt, so exactly one request must come from the valid address.
    const auto before = server_.requestCount();
    reset->sendButton()->simulateTap();
    waitFor([&] { return !platform::ui::AlertView::visibleAlerts().empty(); });
    EXPECT_EQ(server_.requestCount(), before + 1);
    EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["email"], "ann@example.com");
    EXPECT_FALSE(shownAfterFade(*reset->sinusoidPreloader()));
    if (c.sent) {
      EXPECT_EQ(takeAlert(), account_style::localized("Check email") + " / " +
                                 account_style::localized(
                                     "We just sent you an email with instructions. Just check %@") +
                                 " ann@example.com");
      EXPECT_FALSE(login_->presentedViewController() || navigation_->presentedViewController())
          << "the confirmation's button closes the form";
    } else {
      EXPECT_EQ(takeAlert(), oops("Something went wrong"));
      EXPECT_TRUE(navigation_->presentedViewController()) << "the form stays";
      // After a failure the form is still up and has to be closed by hand before the login form
      // beneath it can be popped.
      reset->navigationItem().leftBarButtonItem()->press();  // Cancel
      EXPECT_FALSE(navigation_->presentedViewController());
    }
    navigation_->popViewController(false);
  }
}

}  // namespace
