/*
 * Exercises the throttle store directly, and the provider end to end against a local HTTP server
 * under a fake clock. The fixture points the settings at a server through a substitute bundle, and
 * load() runs the main loop until the recording delegate has heard something. Throttle times,
 * thresholds and cached responses are static and outlive a test, so the cases use placement ids of
 * their own; a reused id could be throttled by an earlier case. The later tests check silence
 * after a cancel or release, and the order of logged parameters.
 */
#include "ads/core/server/VVAdProvider.h"

#include <gtest/gtest.h>

#include "ads/core/VVAdError.h"
#include "ads/core/VVAdSettings.h"
#include "ads/core/server/VVAdConnectionUtility.h"
#include "ads/core/util/VVAdLogger.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace {

using platform::Value;

class RecordingDelegate : public VVAdProviderDelegate {
 public:
  void onAdRequestSuccess(const std::shared_ptr<VVAdProviderResponseAds>& response) override {
    successes.push_back(response);
  }
  void onAdRequestError(const platform::Error& error) override { errors.push_back(error); }
  // Counts both outcomes, so a wait ends on whichever comes and a silence test needs a single
  // check.
  std::size_t calls() const { return successes.size() + errors.size(); }

  std::vector<std::shared_ptr<VVAdProviderResponseAds>> successes;
  std::vector<platform::Error> errors;
};

std::shared_ptr<VVAdEnvironmentData> banner(const std::string& id) {
  return std::make_shared<VVAdEnvironmentData>(id, 1, VVAdCustomSize::customSize({320, 50}), 0);
}

class VVAdProviderTest : public ::testing::Test {
 protected:
  void pointAt(const std::string& base) {
    // Replaces any scope from an earlier call before the new bundle is installed.
    environment_.emplace();
    environment_->setBundle(platform::Bundle::withInfo(Value::map(
        {{VVAdSettings::kInfoDictionaryKey, Value::map({{VVAdSettings::kBaseURLKey, base}})}})));
  }
  // Loads and runs the main loop until the delegate heard.
  void load(const std::shared_ptr<VVAdProvider>& provider,
            const std::shared_ptr<VVAdEnvironmentData>& environment) {
    // Taken before the call, because a throttled or cached load answers inside it. A load that
    // stays silent ends the wait at the hang limit, and the caller's assertions then fail.
    const auto before = delegate_->calls();
    provider->getAdWithEnvironmentData(environment);
    platform::RunLoop::main().runUntil([&] { return delegate_->calls() > before; },
                                       zvtest::kHangSeconds);
  }
  // A new provider per call shows that throttling and caching follow the placement and not the
  // provider object.
  std::shared_ptr<VVAdProvider> provider() { return std::make_shared<VVAdProvider>(delegate_); }

  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  std::optional<platform::EnvironmentScope> environment_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST(VVAdConnectionUtilityTest, TheThrottleFollowsTheLastAnswerAndTheThreshold) {
  zvtest::FakeClockScope clock;
  auto environment = [](const std::string& id, int type) {
    return VVAdEnvironmentData(id, type, VVAdCustomSize::customSize({320, 50}), 0);
  };
  // Height comes before width in the key, so a size of {320, 50} reads 50:320.
  EXPECT_EQ(VVAdEnvironmentDataCacheKey(environment("P", 1)), "1:P:1:0:50:320:1");
  // Another width alone makes another key, so the two sizes are throttled and cached apart.
  EXPECT_NE(VVAdEnvironmentDataCacheKey(environment("P", 1)),
            VVAdEnvironmentDataCacheKey(
                VVAdEnvironmentData("P", 1, VVAdCustomSize::customSize({300, 50}), 0)));
  struct Case {
    const char* id;
    int type;
    double ago;
    std::optional<std::int64_t> threshold;
    bool throttled;
  };
  // The banner rows pin the default of 20 s as a strict bound: 19.9 s is too soon and 20.0 s is
  // not. Types 2 and 3 default to no throttle even after 0.1 s. A stored threshold overrides the
  // default, so 0 and -5 free a banner, while 60 holds back a type 2 load after 50 s.
  const Case cases[] = {
      {"t-banner-a", 1, 19.9, std::nullopt, true},
      {"t-banner-b", 1, 20.0, std::nullopt, false},
      {"t-inter", 2, 0.1, std::nullopt, false},
      {"t-native", 3, 0.1, std::nullopt, false},
      {"t-zero", 1, 0.1, 0, false},
      {"t-negative", 1, 0.1, -5, false},
      {"t-long", 2, 50, 60, true},
  };
  for (const auto& c : cases) {
    auto env = environment(c.id, c.type);
    // A placement with no recorded answer is not throttled; this must be asked before the time is
    // set.
    EXPECT_FALSE(VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(env));
    // The last answer is dated back and the clock left alone, so the rows do not affect one
    // another.
    VVAdConnectionUtility::setLastLoadTime(clock.now().addingTimeInterval(-c.ago), env);
    if (c.threshold) VVAdConnectionUtility::setLastRefreshThreshold(*c.threshold, env);
    EXPECT_EQ(VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(env), c.throttled)
        << c.id;
  }
  // This placement was throttled in the table at 19.9 s, so the retry flag is what lets it
  // through.
  auto retry = environment("t-banner-a", 1);
  retry.setRetryForPodPosition(true);
  EXPECT_FALSE(VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(retry));
  // The override wins both ways: true blocks a placement that never loaded, and false frees the
  // one at 19.9 s.
  VVAdConnectionUtility::setForceThrottle(true);
  EXPECT_TRUE(
      VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(environment("new", 1)));
  VVAdConnectionUtility::setForceThrottle(false);
  EXPECT_FALSE(VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(
      environment("t-banner-a", 1)));
  // The override is process-wide, so it is taken back before the normal rules are tested again and
  // before other tests run.
  VVAdConnectionUtility::setForceThrottle(std::nullopt);
  // Type 4 has no default threshold and none is stored here, so the question must throw and not
  // fall back to a guess.
  auto odd = environment("t-odd", 4);
  VVAdConnectionUtility::setLastLoadTime(clock.now(), odd);
  EXPECT_THROW(VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(odd),
               platform::Exception);
}

TEST(VVAdConnectionUtilityTest, OnlyCacheableAdsWithCandidatesAreKept) {
  auto response = [](bool cacheable, int threshold, bool candidates) {
    auto definition = std::make_shared<VVAdPlacementDefinition>();
    definition->setCacheable(cacheable);
    definition->setRefreshThreshold(threshold);
    std::vector<std::shared_ptr<VVAdCandidate>> list;
    if (candidates) list.push_back(std::make_shared<VVAdCandidate>("AN", Value::map({})));
    return std::make_shared<VVAdProviderResponseAds>(
        std::make_shared<VVAdPlacement>(0, "", definition, list));
  };
  struct Case {
    const char* id;
    std::shared_ptr<VVAdProviderResponse> response;
    bool kept;
  };
  // Each rejected row breaks one condition of the first: no candidates, not cacheable, a threshold
  // of 0, or not an ads response.
  const Case cases[] = {
      {"c-ok", response(true, 20, true), true},
      {"c-empty", response(true, 20, false), false},
      {"c-not", response(false, 20, true), false},
      {"c-zero", response(true, 0, true), false},
      {"c-error", std::make_shared<VVAdProviderResponseError>("x"), false},
  };
  for (const auto& c : cases) {
    VVAdEnvironmentData env(c.id, 1, VVAdCustomSize::customSize({320, 50}), 0);
    VVAdConnectionUtility::setCachedResponse(c.response, env);
    // Compares pointers, so a kept response must come back as the same object.
    EXPECT_EQ(VVAdConnectionUtility::cachedResponseForEnvironmentData(env) == c.response, c.kept)
        << c.id;
  }
}

TEST_F(VVAdProviderTest, TheDevelopmentServerGivesAPlacementAndAReloadIsThrottled) {
  zvtest::TempHome home;
  devserver::DevServerOptions options;
  options.dataDirectory = home.path() + "/devserver";
  devserver::DevServer server(options);
  // Port 0 lets the system choose a free port, which is returned and put into the base URL.
  auto port = server.start(0);
  ASSERT_TRUE(port.ok());
  pointAt("http://127.0.0.1:" + std::to_string(*port) + "/");
  auto environment = banner("dev-banner");
  load(provider(), environment);
  ASSERT_EQ(delegate_->successes.size(), 1u)
      << (delegate_->errors.empty() ? "" : delegate_->errors[0].toString());
  auto placement = delegate_->successes[0]->adPlacement;
  ASSERT_EQ(placement->adCandidates().size(), 1u);
  EXPECT_EQ(placement->adCandidates()[0]->adapterID(), "AN");

  // Not cacheable: a reload within the threshold fails before the call returns.
  provider()->getAdWithEnvironmentData(environment);
  ASSERT_EQ(delegate_->errors.size(), 1u);
  EXPECT_EQ(delegate_->errors[0].code, kVVAdErrorLoadTooFrequently);

  auto native = std::make_shared<VVAdEnvironmentData>(
      VVAdEnvironmentData::initForNativeAdWithPlacementId("dev-native", 3));
  load(provider(), native);
  ASSERT_EQ(delegate_->successes.size(), 2u);
  // A copy of the pointer, not a reference: the loop below appends to the same vector, which may
  // move its elements.
  auto ads = delegate_->successes[1];
  ASSERT_EQ(ads->adPlacement->adCandidates().size(), 3u);
  // Canned: one candidate each, in order, sharing the definition.
  for (int i = 0; i < 3; ++i) {
    auto canned = std::make_shared<VVAdProviderWithResponse>(ads, i);
    canned->setDelegate(delegate_);
    // Null is accepted because this provider ignores the environment. The second call shows that
    // the same object is handed out again.
    canned->getAdWithEnvironmentData(nullptr);
    canned->getAdWithEnvironmentData(nullptr);
    // Bound after both calls, since an append could leave an earlier reference dangling.
    auto& last = delegate_->successes.back();
    EXPECT_EQ(last, delegate_->successes[delegate_->successes.size() - 2]);
    EXPECT_EQ(last->type, 0);
    ASSERT_EQ(last->adPlacement->adCandidates().size(), 1u);
    EXPECT_EQ(last->adPlacement->adCandidates()[0], ads->adPlacement->adCandidates()[i]);
    EXPECT_EQ(last->adPlacement->definition(), ads->adPlacement->definition());
  }
  // Three candidates end at index 2, so 3 is the first one out of range, and the constructor
  // already throws.
  EXPECT_THROW(VVAdProviderWithResponse(ads, 3), platform::Exception);
}

TEST_F(VVAdProviderTest, ACachedReplyAnswersAReloadWithoutARequest) {
  server_.on("POST", "/network_ads_common/",
             zvtest::Reply::json(
                 R"({"type":"ads","code":0,"placements":[{"definition":)"
                 R"({"cacheable":true,"refresh_threshold":30},"ads":[{"adapter":"AN"}]}]})"));
  pointAt(server_.url("/"));
  auto environment = banner("cached");
  load(provider(), environment);
  ASSERT_EQ(delegate_->successes.size(), 1u);
  // The fake clock has not moved, so 0 s is within the 30 s threshold and the load is throttled,
  // yet the cached reply turns it into a success. Equal pointers and a single request show that
  // the server was not asked again.
  provider()->getAdWithEnvironmentData(environment);
  ASSERT_EQ(delegate_->successes.size(), 2u);
  EXPECT_EQ(delegate_->successes[1], delegate_->successes[0]);
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(VVAdProviderTest, FailuresByTable) {
  pointAt(server_.url("/"));
  struct Case {
    const char* id;
    zvtest::Reply reply;
    std::int64_t code;
    const char* detailKey;
    const char* detailValue;
  };
  // The byte FF is not valid in UTF-8. The expected detail has the three bytes EF BF BD, the
  // replacement character, in its place.
  zvtest::Reply badUTF8 = zvtest::Reply::json(std::string("{\"x\":\"\xFF\""));
  zvtest::Reply huge;
  // A body of 16 MiB is expected to fail as a server error, with the URL as its detail, and not to
  // reach the parser.
  huge.generatedBodySize = 16u * 1024 * 1024;
  // Code 2000 stands for a load that failed before parsing, 2001 for a 200 reply whose content was
  // no use. The latter carry either the server's message or the raw body.
  const Case cases[] = {
      {"f-500", zvtest::Reply::json(R"({"error":{"message":"down","type":"T"}})", 500), 2000,
       "message", "down"},
      {"f-error", zvtest::Reply::json(R"({"type":"error","message":"msg"})"), 2001, "msg", "msg"},
      {"f-empty", zvtest::Reply::json(R"({"type":"ads","code":0,"placements":[]})"), 2001,
       "response", R"({"type":"ads","code":0,"placements":[]})"},
      {"f-json", zvtest::Reply::json("{bad"), 2001, "response", "{bad"},
      {"f-utf8", badUTF8, 2001, "response", "{\"x\":\"\xEF\xBF\xBD\""},
      {"f-huge", huge, 2000, "url", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    server_.on("POST", "/network_ads_common/", c.reply);
    // Cleared per row so that exactly one error can be demanded; the row's own id keeps the
    // previous failure from throttling it.
    delegate_->errors.clear();
    load(provider(), banner(c.id));
    ASSERT_EQ(delegate_->errors.size(), 1u);
    const auto& error = delegate_->errors[0];
    EXPECT_EQ(error.code, c.code);
    // A null value stands for the endpoint's URL, which depends on the running server and cannot
    // be written into the table.
    const std::string detailValue =
        c.detailValue ? c.detailValue : server_.url("/network_ads_common/");
    EXPECT_EQ(error.userInfo[kVVAdErrorDetailKey][c.detailKey].stringOr(""), detailValue);
    // Broken JSON takes the parser's error path, which adds its own message to the body; the
    // wording is left open.
    if (std::string(c.id) == "f-json") {
      EXPECT_FALSE(error.userInfo[kVVAdErrorDetailKey]["error"].stringOr("").empty());
    }
  }
  // A non-zero code without candidates is a success.
  server_.on("POST", "/network_ads_common/",
             zvtest::Reply::json(R"({"type":"ads","code":1,"placements":[{}]})"));
  load(provider(), banner("f-nofill"));
  ASSERT_FALSE(delegate_->successes.empty());
  EXPECT_EQ(delegate_->successes.back()->adPlacement->code(), 1);
}

TEST_F(VVAdProviderTest, ATimeOutIsANetworkErrorAndThrottlesTheReload) {
  zvtest::Reply held = zvtest::Reply::json("{}");
  held.hold = true;
  server_.on("POST", "/network_ads_common/", held);
  pointAt(server_.url("/"));
  auto environment = banner("timeout");
  // Both providers are kept in locals, because the pending request holds them weakly and a
  // temporary would be gone before the time-out.
  auto first = provider();
  first->getAdWithEnvironmentData(environment);
  auto second = provider();
  second->getAdWithEnvironmentData(banner("timeout-2"));
  // Both requests have to be under way before the clock jumps.
  ASSERT_TRUE(server_.waitForRequests(2));
  // Passes the 10 s request limit without a real wait.
  clock_.advance(10.5);
  platform::RunLoop::main().runUntil([&] { return delegate_->errors.size() == 2; },
                                     zvtest::kHangSeconds);
  server_.releaseHeldReplies();
  ASSERT_EQ(delegate_->errors.size(), 2u);
  EXPECT_EQ(delegate_->errors[0].code, kVVAdErrorNetwork);
  EXPECT_EQ(delegate_->errors[0].userInfo[kVVAdErrorDetailKey]["url"].stringOr(""),
            server_.url("/network_ads_common/"));
  // The time-out was recorded as an answer, so a reload at the same fake time falls within the
  // banner's 20 s. A temporary provider is enough here, as the error comes before the call
  // returns.
  provider()->getAdWithEnvironmentData(environment);
  EXPECT_EQ(delegate_->errors.back().code, kVVAdErrorLoadTooFrequently);
}

TEST_F(VVAdProviderTest, CancelledOrReleasedProvidersSayNothing) {
  zvtest::LogCapture log;
  // The cancel message is logged at level 5, so a lower level would hide it.
  VVAdLogger::setLogLevel(5);
  zvtest::Reply held = zvtest::Reply::json(R"({"type":"error"})");
  held.hold = true;
  server_.on("POST", "/network_ads_common/", held);
  pointAt(server_.url("/"));
  auto cancelled = provider();
  cancelled->getAdWithEnvironmentData(banner("cancel"));
  {
    // The provider dies at the end of this block while its request is still held, so the reply
    // later finds nobody to call.
    auto released = provider();
    released->getAdWithEnvironmentData(banner("release"));
  }
  ASSERT_TRUE(server_.waitForRequests(2));
  cancelled->cancel();
  EXPECT_TRUE(log.contains("Cancelled 1 active network requests"));
  server_.releaseHeldReplies();
  // Silence cannot be waited for, so the loop runs briefly to give a stray callback its chance.
  platform::RunLoop::main().runFor(0.3);
  VVAdLogger::setLogLevel(2);
  EXPECT_EQ(delegate_->calls(), 0u);
  EXPECT_FALSE(cancelled->isActive());
}

TEST_F(VVAdProviderTest, ACancelAfterTheParseSilencesTheOutcomeOnItsWay) {
  pointAt(server_.url("/"));
  auto main = platform::OperationQueue::mainQueue();
  // One reply ends in the parser's success block and the other in its error block, as each queues
  // its outcome separately.
  const std::pair<const char*, const char*> replies[] = {
      {"parsed-ads", R"({"type":"ads","code":0,"placements":[{"ads":[{"adapter":"AN"}]}]})"},
      {"parsed-broken", "{bad"},
  };
  for (const auto& [id, body] : replies) {
    SCOPED_TRACE(id);
    server_.on("POST", "/network_ads_common/", zvtest::Reply::json(body));
    // Suspended before the load starts, so the outcome cannot slip through before the cancel.
    main->setSuspended(true);
    // A failed assertion leaves the test early; without this the main queue would stay suspended
    // for later tests.
    zvtest::ScopeExit resume([&] { main->setSuspended(false); });
    auto cancelled = provider();
    cancelled->getAdWithEnvironmentData(banner(id));
    // The reply is parsed and its outcome waits on the held main operation queue.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return main->operationCount() > 0; },
                                                   zvtest::kHangSeconds));
    cancelled->cancel();
    main->setSuspended(false);
    // An empty queue means the waiting outcome has run, so the zero below is not just a matter of
    // timing.
    platform::RunLoop::main().runUntil([&] { return main->operationCount() == 0; },
                                       zvtest::kHangSeconds);
    EXPECT_EQ(delegate_->calls(), 0u);
  }
}

TEST_F(VVAdProviderTest, ParametersAreLoggedInCollationOrder) {
  zvtest::LogCapture log;
  VVAdLogger::setLogLevel(4);
  server_.on("POST", "/network_ads_common/", zvtest::Reply::json(R"({"type":"error"})"));
  pointAt(server_.url("/"));
  load(provider(), banner("logged"));
  VVAdLogger::setLogLevel(2);
  std::vector<std::string> keys;
  for (const auto& text : log.texts()) {
    // Parameter lines have a bracket, one space and four of indentation before the key, so the key
    // starts 6 characters on. For "]     locale = x" the " = " lies 12 past the bracket, and 12 -
    // 6 gives the 6 letters of the key.
    auto at = text.find("]     ");
    if (at != std::string::npos) keys.push_back(text.substr(at + 6, text.find(" = ") - at - 6));
  }
  auto position = [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) - keys.begin();
  };
  // Guards against a changed log format that would leave few or no keys to compare.
  ASSERT_GT(keys.size(), 20u);
  // Plain byte order would put MAKE before locale, since capitals sort ahead of small letters;
  // collation gives I, l, M.
  EXPECT_LT(position("IDFA_FLAG"), position("locale"));
  EXPECT_LT(position("locale"), position("MAKE"));
}

}  // namespace
