/*
 * Pins the exact strings and fallbacks of the request helpers: query building and parsing,
 * escaping, identifiers, locale and user agent. Device facts and named pasteboards are shared by
 * the process, so tests that change them put them back. The user agent test runs in a child
 * process because its value is computed once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ads/core/util/VVAdUtility.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/Pasteboard.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Digest.h"
#include "platform/ui/WebView.h"

namespace {

using platform::Value;

TEST(VVAdUtilityRequestTest, FormBodiesKeepTheMapOrderAndEscapeStrictly) {
  struct Case {
    Value parameters;
    const char* body;
  };
  // The last case shows that an empty list between two pairs leaves no stray &, that z stays ahead
  // of a, and that true is written as 1.
  const Case cases[] = {
      {Value(), ""},
      {Value::map({}), ""},
      {Value::map({{"E", Value::list({})}}), ""},
      {Value::map({{"A B", "x&y=z"}}), "A%20B=x%26y%3Dz"},
      {Value::map({{"K", Value::list({"a", "b"})}}), "K%5B%5D=a&K%5B%5D=b"},
      {Value::map({{"z", 1}, {"E", Value::list({})}, {"a", 2.5}, {"t", true}, {"u", "é/~"}}),
       "z=1&a=2.5&t=1&u=%C3%A9%2F~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VVAdUtility::createQueryStringFromParameters(c.parameters), c.body);
  }
}

TEST(VVAdUtilityRequestTest, QueriesKeepPairsWithExactlyOneEquals) {
  // The second a wins, and b decodes + and %21. The other pieces drop out: c has no '=', d has
  // two, and bad is not UTF-8. The fragment is not part of the query.
  auto parsed = VVAdUtility::parseQueryString(
      platform::URL::fromString("https://h/p?a=1&b=x+y%21&c&d=e=f&a=2&bad=%FF#frag"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Value::map({{"a", "2"}, {"b", "x y!"}}));
  EXPECT_EQ(VVAdUtility::parseQueryString(platform::URL::fromString("https://h/p")), std::nullopt);
  EXPECT_EQ(VVAdUtility::parseQueryString(std::nullopt), std::nullopt);

  EXPECT_EQ(VVAdUtility::urlDecode(std::string("a+b%21")), "a b!");
  EXPECT_EQ(VVAdUtility::urlDecode(std::string("%FF")), std::nullopt);
  // The & survives here, whereas the strict escaping of form bodies turns it into %26.
  EXPECT_EQ(VVAdUtility::urlEncode(std::string("a b&c#[é]")), "a%20b&c%23%5B%C3%A9%5D");
  EXPECT_EQ(VVAdUtility::urlEncode(std::nullopt), std::nullopt);
}

TEST(VVAdUtilityRequestTest, IdentifiersFollowTheTrackingSetting) {
  auto& facts = platform::DeviceFacts::shared();
  // With no provider there is no identifier, so the hash is that of the empty string.
  facts.setAdvertisingProvider(nullptr);
  EXPECT_EQ(VVAdUtility::getAdvertiserID(), "");
  EXPECT_EQ(VVAdUtility::testHashForSelf(), platform::Digest::sha1Hex(""));
  facts.setAdvertisingProvider([] { return std::optional<std::string>("AB-12"); });
  EXPECT_EQ(VVAdUtility::getAdvertiserID(), "AB-12");
  EXPECT_EQ(VVAdUtility::testHashForSelf(), platform::Digest::sha1Hex("AB-12"));
  EXPECT_EQ(VVAdUtility::testHashForSelf().size(), 40u);
  // Drops the overrides on the shared facts so that they do not leak into later checks.
  facts.reset();

  facts.setPreferredLanguages({});
  EXPECT_EQ(VVAdUtility::currentLocale(), "en");
  facts.setPreferredLanguages({"de-DE", "en-US"});
  EXPECT_EQ(VVAdUtility::currentLocale(), "de-DE");
  facts.reset();

  EXPECT_EQ(VVAdUtility::cleanUAStr("a/b;c"), "a-b-c");
  // Commas, dots, spaces and hyphens pass through; '/' and ';' are the characters replaced.
  EXPECT_EQ(VVAdUtility::cleanUAStr("iPhone7,2 10.2 en-US"), "iPhone7,2 10.2 en-US");
  EXPECT_EQ(VVAdUtility::mimeTypePriorityList(),
            (std::vector<std::string>{"application/x-mpegURL", "application/vnd.apple.mpegURL",
                                      "video/mp4", "video/3gpp"}));
}

TEST(VVAdUtilityRequestTest, TheAttributionIdIsTheNamedPasteboardsText) {
  // Removing the pasteboard first keeps leftovers from an earlier run out of the empty case.
  platform::Pasteboard::removePasteboard("vv_app_attribution");
  EXPECT_EQ(VVAdUtility::getAttributionID(), "");
  // Shows that the read above did not create the pasteboard.
  EXPECT_EQ(platform::Pasteboard::withName("vv_app_attribution", false), nullptr);
  platform::Pasteboard::withName("vv_app_attribution", true)->setString("attr-1");
  EXPECT_EQ(VVAdUtility::getAttributionID(), "attr-1");
  platform::Pasteboard::removePasteboard("vv_app_attribution");
}

// The user agent is made once per process, so this runs in a fresh one.
TEST(VVAdUtilityRequestDeathTest, TheUserAgentIsMadeOnceOnTheMainThread) {
  // In this style the child starts the test binary again instead of carrying on from a fork, so
  // its once flag has not been used by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first call comes from another thread and gets nothing, because the work waits for the main
  // run loop; starting offMain at "unset" shows that the call really returned that. Draining the
  // loop computes the agent, and the later calls must agree on it. The child reports its result
  // through its exit code and prints the agent to help with a failure.
  EXPECT_EXIT(
      {
        std::optional<std::string> offMain = "unset";
        std::thread([&] { offMain = VVAdUtility::currentUserAgent(); }).join();
        platform::RunLoop::main().drain();
        auto agent = VVAdUtility::currentUserAgent();
        bool ok = offMain == std::nullopt && agent &&
                  agent->starts_with(platform::ui::WebView::browserUserAgent() +
                                     " [VVAN/AdNetworkForiOS;VVDV/iPhone6,1;VVMD/N51AP;VVSN/"
                                     "iPhone OS;VVSV/9.3.5;VVLC/") &&
                  agent->ends_with("]") && VVAdUtility::currentUserAgent() == agent;
        std::fprintf(stderr, "%s\n", agent.value_or("(none)").c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
