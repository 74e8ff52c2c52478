/*
 * Checks the scripted login and graph together, with answers from a bundle setting or from an
 * installed script, which takes precedence. The fixture's helpers start a call, drain the main run
 * loop so that the queued handler runs, and return what it heard as a plain value. The script and
 * the token are process-wide and outlive a test, so the fixture clears both when it is destroyed.
 */
#include "platform/social/VVSDKLogin.h"

#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"

namespace platform {
namespace {

class VVSDKLoginTest : public testing::Test {
 protected:
  // Left in place, an installed script would hide the next test's bundle setting, and a token
  // would let its graph requests through without a login.
  ~VVSDKLoginTest() override {
    VVSDKLoginBackend::setScript(std::nullopt);
    VVSDKAccessToken::setCurrentAccessToken(std::nullopt);
  }
  void useSetting(Value setting) {
    environment_.setBundle(
        Bundle::withInfo(Value::map({{VVSDKLoginBackend::kSettingKey, std::move(setting)}})));
  }
  // The called flag tells a handler that has not run from one that ran with empty arguments.
  struct LoginAnswer {
    bool called = false;
    std::optional<VVSDKLoginManagerLoginResult> result;
    OptionalError error;
  };
  // The handler writes to a local by reference, which works because drain() runs it before this
  // function returns.
  LoginAnswer logIn() {
    LoginAnswer answer;
    VVSDKLoginManager().logInWithReadPermissions(
        {"public_profile"}, nullptr, [&](const auto& result, const OptionalError& error) {
          answer = {true, result, error};
        });
    EXPECT_FALSE(answer.called) << "the handler runs after the call returns";
    RunLoop::main().drain();
    EXPECT_TRUE(answer.called);
    return answer;
  }
  // Gets a profile only after a login that stored a token; otherwise the error half of the pair is
  // set.
  std::pair<Value, OptionalError> me(const std::string& fields = "email,name") {
    std::pair<Value, OptionalError> answer;
    VVSDKGraphRequest("me", {{"fields", fields}})
        .startWithCompletionHandler([&](const Value& result, const OptionalError& error) {
          answer = {result, error};
        });
    RunLoop::main().drain();
    return answer;
  }

  // Members are destroyed after the destructor's body, so the script and token are cleared while
  // this environment still exists.
  EnvironmentScope environment_;
};

TEST_F(VVSDKLoginTest, TheBundleSettingSignsInAndTheGraphAnswersTheProfile) {
  useSetting(Value::map({{"Result", "token"},
                         {"Token", "vv-token"},
                         {"UserID", "1001"},
                         {"Email", "ann@example.com"},
                         {"Name", "Ann"}}));
  auto answer = logIn();
  ASSERT_TRUE(answer.result);
  EXPECT_FALSE(answer.error);
  EXPECT_FALSE(answer.result->isCancelled);
  ASSERT_TRUE(answer.result->token);
  EXPECT_EQ(answer.result->token->tokenString(), "vv-token");
  EXPECT_EQ(VVSDKAccessToken::currentAccessToken()->userID(), "1001");

  auto [result, error] = me();
  EXPECT_FALSE(error);
  EXPECT_EQ(result, Value::map({{"id", "1001"}, {"email", "ann@example.com"}, {"name", "Ann"}}));
  // The setting has an email too, but it was not asked for and stays out; "id" comes with every
  // successful answer.
  EXPECT_EQ(me("name").first, Value::map({{"id", "1001"}, {"name", "Ann"}}));
}

// None of the three outcomes stores a token, so the single check at the end covers them all.
TEST_F(VVSDKLoginTest, CancelErrorAndMissingSettingAnswerWithoutAToken) {
  useSetting(Value::map({{"Result", "cancel"}}));
  auto cancelled = logIn();
  ASSERT_TRUE(cancelled.result);
  EXPECT_TRUE(cancelled.result->isCancelled);
  EXPECT_FALSE(cancelled.error);

  useSetting(Value::map({{"Result", "error"}, {"ErrorTitle", "Blocked"}, {"ErrorMessage", "No."}}));
  auto failed = logIn();
  EXPECT_FALSE(failed.result);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->userInfo[kVVSDKErrorLocalizedTitleKey], Value("Blocked"));
  EXPECT_EQ(failed.error->userInfo[kVVSDKErrorLocalizedDescriptionKey], Value("No."));

  // Without the setting's key, fromSetting gets no map and returns the defaults: an Error outcome
  // with the built-in title.
  environment_.setBundle(Bundle::withInfo(Value::map({})));
  auto unset = logIn();
  ASSERT_TRUE(unset.error);
  EXPECT_FALSE(unset.error->userInfo[kVVSDKErrorLocalizedTitleKey].stringOr("").empty());
  EXPECT_FALSE(VVSDKAccessToken::currentAccessToken());
}

TEST_F(VVSDKLoginTest, AnInstalledScriptWinsAndTheGraphNeedsAToken) {
  // The setting would sign in as well, but with another token text, so finding "scripted" below
  // proves which source was used.
  useSetting(Value::map({{"Result", "token"}, {"Token", "from-setting"}}));
  VVSDKLoginScript script;
  script.login = VVSDKLoginScript::Outcome::Token;
  script.token = "scripted";
  script.userID = "7";
  script.graphFails = true;
  VVSDKLoginBackend::setScript(script);
  EXPECT_EQ(logIn().result->token->tokenString(), "scripted");
  // The login above left a token, so this error comes from graphFails and not from the
  // missing-token check.
  EXPECT_TRUE(me().second) << "a scripted graph failure";

  VVSDKLoginManager().logOut();
  EXPECT_FALSE(VVSDKAccessToken::currentAccessToken());
  // With graphFails off and the path "me", a missing token is the one cause of an error that
  // remains.
  script.graphFails = false;
  VVSDKLoginBackend::setScript(script);
  auto [result, error] = me();
  EXPECT_TRUE(error) << "no access token after logOut";
  EXPECT_TRUE(result.isNull());
}

}  // namespace
}  // namespace platform
