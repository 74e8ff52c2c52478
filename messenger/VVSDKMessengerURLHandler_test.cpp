/*
 * Pins down which URLs the handler accepts from Messenger, which context object each yields and
 * how contexts come through archiving. The fixture tests build a URL whose query carries
 * percent-encoded JSON extras and hand it to openURL with a source application id. Their checks
 * fall on the answer, on the current context in the shared state manager, and on what the
 * recording delegate heard. That manager outlives a single openURL call, so a check for "no
 * context" needs it cleared first. The last two tests need no fixture: they exercise the query
 * lookups and the archive round trip directly.
 */
#include "messenger/VVSDKMessengerURLHandler.h"

#include <gtest/gtest.h>

#include "messenger/MessengerTestFixture.h"
#include "messenger/VVSDKMessengerSharer.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/PropertyList.h"

namespace {

using messengertest::MessengerTest;
using platform::URL;
using platform::Value;

constexpr const char* kMessenger = "viz.vavezazi.Messenger";

// Wraps the extras as {"extras": ...} and escapes everything outside the unreserved set, so
// quotes, braces, "&" and "=" in the JSON cannot split the query. The default scheme is "vv"
// followed by the fixture's app id, 123.
URL messengerURL(const Value& extras, const std::string& scheme = "vv123") {
  std::string json = platform::JSON::serialize(Value::map({{"extras", extras}}));
  return *URL::fromString(
      scheme + "://authorize?al_applink_data=" +
      platform::PercentEncoding::encode(json, platform::URLCharacterSet::unreserved()));
}

// A reply that passes every check, for tests to spoil one field at a time. The ids repeat "a" to
// show that duplicates collapse, and the metadata is JSON held in a string, which has to come back
// as the same text, unparsed.
Value replyExtras(Value ids = "a,b,a") {
  return Value::map({{"is_messenger_content_platform", true},
                     {"context", "messenger-share-reply"},
                     {"metadata", "{\"id\":\"42\"}"},
                     {"other_user_app_scoped_ids", std::move(ids)}});
}

// The overload that runs is chosen by the context's static type, so the recorded label tells which
// delegate method the handler picked. Calls pile up in order until a test clears them.
class RecordingDelegate : public VVSDKMessengerURLHandlerDelegate {
 public:
  void messengerURLHandler(
      VVSDKMessengerURLHandler&,
      const std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext>& context) override {
    record("reply", context);
  }
  void messengerURLHandler(
      VVSDKMessengerURLHandler&,
      const std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext>& context)
      override {
    record("composer", context);
  }
  void messengerURLHandler(
      VVSDKMessengerURLHandler&,
      const std::shared_ptr<const VVSDKMessengerURLHandlerCancelContext>& context) override {
    record("cancel", context);
  }
  std::vector<std::string> calls;
  VVSDKMessengerContextPtr last;

 private:
  void record(const char* what, VVSDKMessengerContextPtr context) {
    // The context is already the current one when the delegate hears of it.
    EXPECT_EQ(VVSDKMessengerApplicationStateManager::sharedInstance().currentContext(), context);
    calls.push_back(what);
    last = std::move(context);
  }
};

class URLHandlerTest : public MessengerTest {
 protected:
  // Both members are already built when this body runs, although they are declared below it. As
  // handler_ comes last, it is also destroyed before the delegate it was given.
  URLHandlerTest() { handler_.setDelegate(delegate_); }
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  VVSDKMessengerURLHandler handler_;
};

TEST_F(URLHandlerTest, RepliesAreTakenOnlyFromTheMessengerAppsOnThisAppsScheme) {
  struct Case {
    const char* source;
    std::string scheme;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"viz.vavezazi.Messenger", "vv123", true},
      {"viz.vavezazi.OrcaDevelopment", "vv123", true},
      {"viz.vesk.Other", "vv123", false},
      {"viz.vavezazi.messenger", "vv123", false},  // exact, case-sensitive
      {"", "vv123", false},
      {kMessenger, "VV123", false},
      {kMessenger, "vv124", false},
      {kMessenger, "vv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.scheme);
    // A handled case leaves its context behind; without this reset the next rejected case would
    // find it and fail the null checks below.
    VVSDKMessengerApplicationStateManager::sharedInstance().setCurrentContext(nullptr);
    delegate_->calls.clear();
    URL url = messengerURL(replyExtras(), c.scheme);
    EXPECT_EQ(handler_.canOpenURL(url, c.source), c.handled);
    EXPECT_EQ(currentContext(), nullptr);  // asking changes nothing
    EXPECT_EQ(handler_.openURL(url, c.source), c.handled);
    EXPECT_EQ(currentContext() != nullptr, c.handled);
    EXPECT_EQ(delegate_->calls.size(), c.handled ? 1u : 0u);
  }
  // The loop clears calls but not last, so this is the context of the last accepted case, the
  // OrcaDevelopment one; the rejected cases after it must not have replaced it.
  auto reply =
      std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerReplyContext>(delegate_->last);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->metadata(), "{\"id\":\"42\"}");
  EXPECT_EQ(reply->userIDs(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(reply->queryString(), "&reply=1");
}

TEST_F(URLHandlerTest, NoAppIDMeansNoSchemeToAnswerOn) {
  // With no app id, "vv" is what the prefix plus an empty id would give, so this is the URL that
  // would slip through if a missing id were treated as an empty one.
  setAppID(nullptr);
  EXPECT_FALSE(handler_.openURL(messengerURL(replyExtras(), "vv"), kMessenger));
}

TEST_F(URLHandlerTest, ExtrasMustMarkTheContentPlatformAndNameAKnownContext) {
  struct Case {
    Value flag;
    Value context;
    bool handled;
  };
  const Value reply = "messenger-share-reply";
  // The flag is read leniently: nonzero numbers and strings such as "YES" count as true, and in "
  // +007" the space, sign and zeros are passed over to reach the 7. Null and a map count as false.
  // The context gets no such leeway: it must be a string naming a known context.
  const std::vector<Case> cases = {
      {true, reply, true},
      {1, reply, true},
      {"true", reply, true},
      {" +007", reply, true},
      {"YES", reply, true},
      {false, reply, false},
      {0, reply, false},
      {"false", reply, false},
      {"0", reply, false},
      {Value(), reply, false},
      {Value::map({{"x", 1}}), reply, false},
      {true, "messenger-share-something", false},
      {true, 1, false},
      {true, Value(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.description() + " / " + c.context.description());
    // Starts from valid extras each time, so the two fields set here alone decide the outcome.
    Value extras = replyExtras();
    extras.set("is_messenger_content_platform", c.flag);
    extras.set("context", c.context);
    EXPECT_EQ(handler_.openURL(messengerURL(extras), kMessenger), c.handled);
  }

  // Not JSON, not an object, no extras, no value at all.
  for (const char* text : {"vv123://x?al_applink_data=%7Bnope", "vv123://x?al_applink_data=%5B1%5D",
                           "vv123://x?al_applink_data=%7B%7D", "vv123://x?other=1", "vv123://x"}) {
    // Decoded, the first three payloads are {nope, [1] and {}. All five texts must still parse as
    // URLs, since the result of fromString is dereferenced unchecked.
    SCOPED_TRACE(text);
    EXPECT_FALSE(handler_.openURL(*URL::fromString(text), kMessenger));
  }
}

TEST_F(URLHandlerTest, EachContextBecomesCurrentAndReachesItsDelegateMethod) {
  // The three opens below share one handler and are not separated by a reset, so each context has
  // to replace the one before it. The cancel comes last because the share at the end depends on it
  // being current.
  Value composer = replyExtras("x, y");
  composer.set("context", "messenger-share-open-from-composer");
  ASSERT_TRUE(handler_.openURL(messengerURL(composer), kMessenger));
  auto context = std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerOpenFromComposerContext>(
      currentContext());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->userIDs(), (std::set<std::string>{"x", " y"}));  // pieces are not trimmed
  EXPECT_EQ(context->queryString(), "&composer_reply=1");

  // Missing and malformed fields give no metadata and no ids.
  Value bare = Value::map({{"is_messenger_content_platform", true},
                           {"context", "messenger-share-reply"},
                           {"metadata", 42},
                           {"other_user_app_scoped_ids", Value::list({"a"})}});
  ASSERT_TRUE(handler_.openURL(messengerURL(bare), kMessenger));
  auto reply =
      std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerReplyContext>(currentContext());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->metadata(), std::nullopt);
  EXPECT_TRUE(reply->userIDs().empty());

  Value cancel =
      Value::map({{"is_messenger_content_platform", true}, {"context", "messenger-share-cancel"}});
  ASSERT_TRUE(handler_.openURL(messengerURL(cancel), kMessenger));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerCancelContext>(currentContext()));
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"composer", "reply", "cancel"}));

  // A share after the cancel carries no reply pair.
  install({"20150305"});
  // The whole URL is compared, so a leftover "&reply=1" or "&composer_reply=1" from the earlier
  // contexts would show up here.
  VVSDKMessengerSharer::shareAudio(platform::Data::fromString("a"));
  EXPECT_EQ(openedURLs().back(),
            "vv-messenger-platform-20150305://broadcast?pasteboard_type=viz.messenger.audio"
            "&app_id=123&version=20150218");
}

TEST_F(URLHandlerTest, AGoneDelegateStillLeavesTheContextCurrent) {
  // Drops the fixture's reference to the delegate; the handler must still accept the URL and set
  // the context with nobody to tell.
  delegate_.reset();
  EXPECT_TRUE(handler_.openURL(messengerURL(replyExtras()), kMessenger));
  EXPECT_TRUE(currentContext());
}

TEST_F(URLHandlerTest, ResigningActiveForgetsTheReply) {
  // Application::resignActive does nothing unless the state is Active, so without this step
  // enterBackground would announce no resigning and the context would have no reason to go.
  app()->becomeActive();
  ASSERT_TRUE(handler_.openURL(messengerURL(replyExtras()), kMessenger));
  ASSERT_TRUE(currentContext());
  app()->enterBackground();
  EXPECT_EQ(currentContext(), nullptr);
}

TEST(URLHandlerQueryTest, ParsedItemsKeepPlusAndTheFallbackSplitsBeforeDecoding) {
  // In the parsed components %26 and %3D become "&" and "=" inside the value while "+" stays a
  // plus. The bare "c" has no value and answers the same as the absent "d".
  auto components = URL::fromString("vv1://x?a=1&b=x%26y%3Dz+w&c")->components();
  EXPECT_EQ(VVSDKMessengerURLHandler::valueForKey("b", components), "x&y=z+w");
  EXPECT_EQ(VVSDKMessengerURLHandler::valueForKey("c", components), std::nullopt);
  EXPECT_EQ(VVSDKMessengerURLHandler::valueForKey("d", components), std::nullopt);

  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  };
  // The raw lookup cuts at "&", then at "=", and decodes the pieces last. So "b=1=2" gives "1",
  // the piece after the first "=", and "%62=1" is found under "b". A "+" turns into a space before
  // the escapes are decoded, which is why %2B still yields a plus.
  const std::vector<Case> cases = {
      {"a=1&b=x%26y%3Dz", "b", "x&y=z"},  // escaped "&" and "=" stay in the value
      {"b=a+b", "b", "a b"},
      {"b=%2B", "b", "+"},
      {"b&b=2", "b", "2"},  // a piece without "=" is skipped
      {"b=1=2", "b", "1"},
      {"%62=1", "b", "1"},
      {"a=1", "b", std::nullopt},
      {"", "b", std::nullopt},
      {"b=%E2%82%AC", "b", "\u20AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(VVSDKMessengerURLHandler::valueForKeyInQuery(c.key, c.query), c.value);
  }
}

TEST(MessengerContextTest, ArchivesRestoreOnlyTheMessengerContextClasses) {
  // Archives a context and reads it back. EXPECT is used because ASSERT returns without a value,
  // which a lambda with a result does not allow.
  auto restored = [](const VVSDKMessengerContext& context) {
    auto data = context.archivedData();
    EXPECT_TRUE(data);
    auto back = VVSDKMessengerContext::unarchive(*data);
    EXPECT_TRUE(back) << back.error().toString();
    return back ? *back : nullptr;
  };
  auto reply = std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerReplyContext>(
      restored(VVSDKMessengerURLHandlerReplyContext(std::nullopt, {})));
  ASSERT_TRUE(reply);
  // Absent metadata went in and an empty string comes out: the round trip does not preserve the
  // difference.
  EXPECT_EQ(reply->metadata(), "");
  EXPECT_TRUE(reply->userIDs().empty());

  auto composer = std::dynamic_pointer_cast<const VVSDKMessengerURLHandlerOpenFromComposerContext>(
      restored(VVSDKMessengerURLHandlerOpenFromComposerContext("m", {"a", "b"})));
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->metadata(), "m");
  EXPECT_EQ(composer->userIDs(), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(std::dynamic_pointer_cast<const VVSDKMessengerBroadcastContext>(
      restored(VVSDKMessengerBroadcastContext())));
  EXPECT_EQ(restored(VVSDKMessengerURLHandlerCancelContext())->queryString(), "");

  auto plist = [](const Value& v) {
    return *platform::PropertyList::write(v, platform::PropertyListFormat::Binary);
  };
  // Each archive has a single defect: an unlisted class name, a number as metadata, a number among
  // the user ids, and bytes that are no property list.
  for (const auto& bad : {plist(Value::map({{"$class", "ZVSomethingElse"}})),
                          plist(Value::map({{"$class", "VVSDKMessengerURLHandlerReplyContext"},
                                            {"METADATA", 1},
                                            {"USER_IDS", Value::list({})}})),
                          plist(Value::map({{"$class", "VVSDKMessengerURLHandlerReplyContext"},
                                            {"METADATA", ""},
                                            {"USER_IDS", Value::list({1})}})),
                          platform::Data::fromString("not an archive")}) {
    EXPECT_FALSE(VVSDKMessengerContext::unarchive(bad));
  }
}

}  // namespace
