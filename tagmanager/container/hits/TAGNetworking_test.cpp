/*
 * Exercises the hit-sending classes without the real server: the rate limiter runs against a fake
 * clock, the reachability status is set by hand, and requests go to a loopback server that can
 * hold its replies. Holding a reply keeps one operation running, which lets the tests look at the
 * queue behind it. Completions run on the hit thread, so tests wait for that thread before they
 * compare what finished.
 */
#include "tagmanager/container/hits/TAGNetworking.h"

#include <gtest/gtest.h>

#include <future>

#include "tagmanager/container/hits/HitTestSupport.h"
#include "tagmanager/container/hits/TAGRateLimiter.h"
#include "testing/FakeClockScope.h"
#include "testing/LoopbackServer.h"

namespace {

using namespace taghits_test;
using zvtest::Reply;

// Counts refusals and fails the test on any other warning text; messages of the other levels are
// ignored.
class CountingLogger : public TAGLogger {
 public:
  void error(std::string_view) override {}
  void warning(std::string_view message) override {
    EXPECT_EQ(message, "Excessive tracking detected and throttled.");
    ++warnings;
  }
  void info(std::string_view) override {}
  void debug(std::string_view) override {}
  void verbose(std::string_view) override {}
  void setLogLevel(int) override {}
  int logLevel() const override { return 0; }
  int warnings = 0;
};

// How many of `calls` calls in a row the limiter grants.
int granted(TAGRateLimiter& limiter, int calls) {
  int count = 0;
  for (int i = 0; i < calls; ++i) count += limiter.tokenAvailable() ? 1 : 0;
  return count;
}

TEST(TAGRateLimiterTest, ABurstOfSixtyThenOneTokenEveryTwoSeconds) {
  zvtest::FakeClockScope clock;
  auto limiter = TAGRateLimiter::rateLimiterWithMaxTokens(60, 2);
  // Kept in a local because the limiter holds its logger only weakly and would otherwise have
  // nobody to warn.
  auto logger = std::make_shared<CountingLogger>();
  limiter->setLogger(logger);
  // The clock stands still during these calls, so nothing is refilled and the 61st finds the
  // bucket empty.
  ASSERT_EQ(granted(*limiter, 61), 60);
  EXPECT_EQ(logger->warnings, 1);

  struct Step {
    double advance;
    int calls;
    int granted;
  };
  // Starting from 0 tokens at 2 s each, 1.9 s gives 0.95 and 0.1 s more makes 1. Then 3 s gives
  // 1.5, one call leaves 0.5, and 1 s completes the next token. 120 s earns exactly 60; 1000 s
  // would earn 500 but is capped at 60.
  const Step steps[] = {
      {1.9, 1, 0},                    // not a whole token yet
      {0.1, 2, 1},                    // 2 s after the emptying call, and the fraction was kept
      {3, 2, 1},                      // 1.5 tokens earned: one granted, half a token kept
      {1, 1, 1},      {120, 61, 60},  // full again, and never more than full
      {1000, 61, 60},
  };
  for (const auto& step : steps) {
    clock.clock().advance(step.advance);
    EXPECT_EQ(granted(*limiter, step.calls), step.granted) << "after " << step.advance << " s";
  }
}

TEST(TAGRateLimiterTest, NoRefillRateRefusesEveryCall) {
  zvtest::FakeClockScope clock;
  auto logger = std::make_shared<CountingLogger>();
  for (double secondsPerToken : {0.0, -1.0}) {
    auto limiter = TAGRateLimiter::rateLimiterWithMaxTokens(60, secondsPerToken);
    limiter->setLogger(logger);
    EXPECT_EQ(granted(*limiter, 3), 0);
  }
  // Two rates with three refused calls each; the shared logger counts across both limiters.
  EXPECT_EQ(logger->warnings, 6);
}

TEST(TAGNetReachabilityTest, FlagsGiveTheStatus) {
  using R = TAGNetReachability;
  struct Case {
    std::uint32_t flags;
    int status;
  };
  // A path that needs a connection counts as reachable only if traffic or demand brings it up and
  // no intervention is required. The cellular flag alone means nothing without the reachable flag.
  const Case cases[] = {
      {0, R::kNotReachable},
      {R::kFlagIsWWAN, R::kNotReachable},
      {R::kFlagReachable, R::kReachableViaWiFi},
      {R::kFlagReachable | R::kFlagIsWWAN, R::kReachableViaWWAN},
      {R::kFlagReachable | R::kFlagConnectionRequired, R::kNotReachable},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnTraffic,
       R::kReachableViaWiFi},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnDemand | R::kFlagIsWWAN,
       R::kReachableViaWWAN},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnDemand |
           R::kFlagIsWWAN | R::kFlagInterventionRequired,
       R::kNotReachable},
  };
  for (const auto& c : cases) EXPECT_EQ(R::statusForFlags(c.flags), c.status) << c.flags;
}

TEST(TAGNetReachabilityTest, OnlyChangesOfStatusAreReported) {
  auto reachability = TAGNetReachability::initWithHostName("hits.test");
  std::vector<int> reported;
  reachability->setStatusChange([&](int status) { reported.push_back(status); });
  // The stored status begins at 0, so the first 1 is a change. The repeats are dropped, while the
  // last 1 is reported because it follows a 3.
  for (int status : {1, 1, 2, 2, 3, 1}) reachability->setReachabilityStatus(status);
  EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(reachability->reachabilityStatus(), 1);

  EXPECT_TRUE(reachability->start());
  // Refused because the first start left a target in place; an empty host below is refused before
  // a target is created.
  EXPECT_FALSE(reachability->start());
  reachability->stop();
  EXPECT_FALSE(TAGNetReachability::initWithHostName("")->start());
}

TEST(TAGNetworkingTest, TheQueueIsReachableUntilTheWatcherReportsOtherwise) {
  auto network = TAGNetworking::create();
  EXPECT_TRUE(network->isReachable().value());
  // The status handler runs inside this call, so the new value can be checked on the next line.
  network->reachability()->setReachabilityStatus(TAGNetReachability::kNotReachable);
  EXPECT_FALSE(network->isReachable().value());
  network->reachability()->setReachabilityStatus(TAGNetReachability::kReachableViaWWAN);
  EXPECT_TRUE(network->isReachable().value());
}

TEST(TAGDispatchUtilTest, TheUserAgentNamesTheDevice) {
  struct Case {
    std::vector<std::string> languages;
    std::string locale;
    std::string agent;
  };
  // The agent ends in language, hyphen, country, both in lower case: "EN-us" with en_US gives
  // "en-us-us". Without languages "en" is used, and a locale without a country gives "(null)".
  const Case cases[] = {
      {{"EN-us", "de"},
       "en_US",
       "TagManager/3.12 (iPhone; U; CPU iPhone OS 10.2 like Mac OS X; "
       "en-us-us)"},
      {{}, "de_DE", "TagManager/3.12 (iPhone; U; CPU iPhone OS 10.2 like Mac OS X; en-de)"},
      {{"fr"}, "fr", "TagManager/3.12 (iPhone; U; CPU iPhone OS 10.2 like Mac OS X; fr-(null))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TAGDispatchUtil::userAgentStringWithProduct(
                  "TagManager", "3.12", "iPhone", "iPhone OS", "10.2",
                  TAGDispatchUtil::systemLanguageFromLanguages(c.languages),
                  TAGDispatchUtil::systemCountryFromLocale(platform::Locale(c.locale))),
              c.agent);
  }
}

class TAGNetOperationTest : public ::testing::Test {
 protected:
  void SetUp() override { network_ = TAGNetworking::create(); }
  // Held replies go out first, or the running operation might never finish and the count never
  // reach 0. The wait is needed because the completions write to this fixture.
  void TearDown() override {
    server_.releaseHeldReplies();
    waitOnHitThread([&] { return network_->operationCount() == 0; });
  }

  // Sends a GET and records the finished operations, in order.
  std::shared_ptr<TAGNetOperation> send(const std::string& path) {
    return network_->sendURL(*platform::URL::fromString(server_.url(path)),
                             [this](TAGNetOperation& operation) {
                               EXPECT_EQ(platform::Thread::currentName(), "TAGThread");
                               finished_.push_back(&operation);
                             });
  }

  zvtest::LoopbackServer server_;
  std::shared_ptr<TAGNetworking> network_;
  std::vector<TAGNetOperation*> finished_;  // hit thread only
};

TEST_F(TAGNetOperationTest, RequestsGoOutOneAtATimeInOrder) {
  server_.on("GET", "/first", heldReply());
  server_.on("GET", "/second", Reply::text("two", 201));
  auto first = send("/first");
  auto second = send("/second");
  ASSERT_TRUE(server_.waitForRequests(1));
  // Lets the hit thread catch up, so a second request sent too early would have a chance to show.
  syncHitThread();
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(first->isExecuting());
  EXPECT_FALSE(second->isExecuting());

  server_.releaseHeldReplies();
  waitOnHitThread([&] { return finished_.size() == 2; });
  EXPECT_EQ(finished_, (std::vector<TAGNetOperation*>{first.get(), second.get()}));
  EXPECT_TRUE(second->isFinished());
  // Read on the hit thread, which owns the operation's reply fields.
  EXPECT_EQ(onHitThread([&] { return second->response()->statusCode(); }), 201);
}

TEST_F(TAGNetOperationTest, ACancelledRequestFinishesOnceWithNothing) {
  server_.on("GET", "/held", heldReply());
  server_.on("GET", "/next", Reply::text("", 200));
  auto held = send("/held");
  auto waiting = send("/waiting");
  auto next = send("/next");
  ASSERT_TRUE(server_.waitForRequests(1));
  // Cancelled before the running one, so it finishes first and is erased from the queue while the
  // slot is still taken. Cancelling the held one then frees the slot, and startNext goes straight
  // to the last request.
  waiting->cancel();
  held->cancel();
  waitOnHitThread([&] { return finished_.size() == 3; });
  EXPECT_EQ(finished_, (std::vector<TAGNetOperation*>{waiting.get(), held.get(), next.get()}));
  for (auto* operation : {held.get(), waiting.get()}) {
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(onHitThread([&] { return operation->response() != nullptr; }));
    EXPECT_FALSE(onHitThread([&] { return operation->data().has_value(); }));
  }
  // The cancelled one that waited was never sent.
  server_.releaseHeldReplies();
  // A late answer to the cancelled request must not complete it again, so the count below stays 3.
  syncHitThread();
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/waiting");
  EXPECT_EQ(finished_.size(), 3u);
}

TEST_F(TAGNetOperationTest, ReleasingTheQueueCancelsWhatItStillHolds) {
  server_.on("GET", "/held", heldReply());
  auto held = send("/held");
  auto waiting = send("/waiting");
  ASSERT_TRUE(server_.waitForRequests(1));
  // Destroys the queue, whose destructor cancels the running and the waiting operation. Each
  // cancellation holds its own operation alive until it has finished on the hit thread, so both
  // completions still run.
  network_.reset();
  waitOnHitThread([&] { return finished_.size() == 2; });
  EXPECT_TRUE(held->isCancelled());
  EXPECT_TRUE(waiting->isCancelled());
  network_ = TAGNetworking::create();  // for the tear-down
}

}  // namespace
