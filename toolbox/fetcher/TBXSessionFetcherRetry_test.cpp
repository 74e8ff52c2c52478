#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::RunLoop;
using zvtest::LoopbackServer;
using zvtest::Reply;

class TBXSessionFetcherRetryTest : public ::testing::Test {
 protected:
  TBXSessionFetcherRetryTest() {
    auto& center = platform::NotificationCenter::defaultCenter();
    started_ = center.addObserverForName(kTBXSessionFetcherRetryDelayStartedNotification, nullptr,
                                         nullptr, [this](const auto&) { ++delaysStarted_; });
    stopped_ = center.addObserverForName(kTBXSessionFetcherRetryDelayStoppedNotification, nullptr,
                                         nullptr, [this](const auto&) { ++delaysStopped_; });
  }
  ~TBXSessionFetcherRetryTest() override {
    for (const auto& fetcher : fetchers_) fetcher->stopFetching();
    platform::NotificationCenter::defaultCenter().removeObserver(started_);
    platform::NotificationCenter::defaultCenter().removeObserver(stopped_);
  }

  std::shared_ptr<TBXSessionFetcher> retryingFetcher(const std::string& path) {
    auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url(path));
    fetcher->setSkipBackgroundTask(true);
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(1.5);
    return fetcher;
  }

  void start(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
    fetchers_.push_back(fetcher);
    fetcher->beginFetchWithCompletionHandler([this](std::optional<Data> data, OptionalError error) {
      done_ = true;
      error_ = std::move(error);
    });
  }

  // Waits (real time) for the next back-off to start and answers the requests seen so far.
  std::size_t waitForDelay(int count) {
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return delaysStarted_ >= count || done_; },
                                         zvtest::kHangSeconds));
    return server_.requestCount();
  }

  // Moves the fake clock to just before and then to the end of a wait of `seconds`: the retry
  // goes out only at the end.
  void expectWait(double seconds) {
    std::size_t before = server_.requestCount();
    clock_.advance(seconds - 0.01);
    RunLoop::main().drain();
    EXPECT_EQ(server_.requestCount(), before) << "retried before " << seconds << " s";
    clock_.advance(0.01);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server_.requestCount() > before; },
                                         zvtest::kHangSeconds))
        << "no retry after " << seconds << " s";
  }

  static std::string httpDate(platform::Date date) {
    static const auto http = [] {
      auto formatter = std::make_unique<platform::DateFormatter>();
      formatter->setLocale(platform::Locale("en_US"));
      formatter->setTimeZone(platform::TimeZone::gmt());
      formatter->setDateFormat("EEE',' dd MMM yyyy HH':'mm':'ss z");
      return formatter;
    }();
    return http->stringFromDate(date);
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  LoopbackServer server_;
  platform::NotificationToken started_, stopped_;
  int delaysStarted_ = 0;
  int delaysStopped_ = 0;
  bool done_ = false;
  OptionalError error_;
  // Stopped at the end, so that no retry of a failed test outlives it.
  std::vector<std::shared_ptr<TBXSessionFetcher>> fetchers_;
};

TEST_F(TBXSessionFetcherRetryTest, BacksOffByDoublingUntilTheCap) {
  // A "Retry-After" asking for no wait, or naming a time gone by, waits the back-off all the same:
  // the retries go out neither sooner nor more often.
  struct Case {
    const char* name;
    std::optional<std::string> retryAfter;
  };
  const Case cases[] = {
      {"no Retry-After", std::nullopt},
      {"Retry-After: 0", "0"},
      {"a date gone by", httpDate(clock_.now().addingTimeInterval(-30))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    done_ = false;
    delaysStarted_ = 0;
    server_.clearRequests();
    Reply busy = Reply::text("busy", 503);
    if (c.retryAfter) busy.headers.emplace_back("Retry-After", *c.retryAfter);
    server_.on("GET", "/busy", busy);
    auto fetcher = retryingFetcher("/busy");
    start(fetcher);
    int delay = 0;
    for (double wait : {1.5, 3.0, 6.0, 12.0, 24.0, 48.0}) {
      waitForDelay(++delay);
      expectWait(wait);
    }
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
    ASSERT_TRUE(error_);
    EXPECT_EQ(error_->code, 503);
    EXPECT_EQ(error_->userInfo[kTBXSessionFetcherNumberOfRetriesDoneKey].intOr(0), 6);
    EXPECT_EQ(error_->userInfo[kTBXSessionFetcherElapsedIntervalWithRetriesKey].doubleOr(0), 94.5);
    EXPECT_EQ(server_.requestCount(), 7u);
    EXPECT_EQ(fetcher->maxRetryInterval(), 60.0);
  }
}

TEST_F(TBXSessionFetcherRetryTest, NoRetryStartsThreeMaximumsAfterTheFirstRequest) {
  server_.on("GET", "/busy", Reply::text("busy", 503));
  auto fetcher = retryingFetcher("/busy");
  start(fetcher);
  waitForDelay(1);
  clock_.advance(181);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
  EXPECT_EQ(error_->code, 503);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(TBXSessionFetcherRetryTest, RetryAfterLengthensTheWait) {
  struct Case {
    std::function<std::string(platform::Date now)> header;
    double wait;
  };
  const Case cases[] = {
      {[](platform::Date) { return "120"; }, 60},
      {[](platform::Date now) { return httpDate(now.addingTimeInterval(5)); }, 5},
      {[](platform::Date) { return "1"; }, 1.5},  // never shorter than the back-off
  };
  for (const Case& c : cases) {
    done_ = false;
    delaysStarted_ = 0;
    server_.clearRequests();
    Reply busy = Reply::text("busy", 503);
    busy.headers.emplace_back("Retry-After", c.header(clock_.now()));
    server_.enqueue("GET", "/later", busy);
    server_.on("GET", "/later", Reply::text("ok"));
    auto fetcher = retryingFetcher("/later");
    start(fetcher);
    waitForDelay(1);
    expectWait(c.wait);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
    EXPECT_FALSE(error_);
    EXPECT_EQ(server_.requestCount(), 2u);
    // Past the wait kept for later fetches.
    clock_.advance(120);
  }
}

// A wait a server asks for holds the fetches that start later (in this launch or a later one) to
// that host until it ends; a "Retry-After" that does not read strictly asks for none.
TEST_F(TBXSessionFetcherRetryTest, AWaitAskedForHoldsLaterFetchesUntilItEnds) {
  Reply busy = Reply::text("busy", 503);
  busy.headers = {{"Retry-After", "12abc"}};
  server_.enqueue("GET", "/later", busy);
  busy.headers = {{"Retry-After", "600"}};
  server_.enqueue("GET", "/later", busy);
  server_.on("GET", "/later", Reply::text("ok"));
  const struct {
    double after;
    std::size_t requests;
    std::optional<int> failure;
  } steps[] = {{0, 1, 503}, {0, 2, 503}, {590, 2, 503}, {10, 3, std::nullopt}};
  for (const auto& step : steps) {
    clock_.advance(step.after);
    done_ = false;
    auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url("/later"));
    fetcher->setSkipBackgroundTask(true);
    start(fetcher);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
    EXPECT_EQ(server_.requestCount(), step.requests) << step.after;
    EXPECT_EQ(error_ ? std::optional<int>(error_->code) : std::nullopt, step.failure);
  }
}

TEST_F(TBXSessionFetcherRetryTest, OnlyRetryableErrorsRetry) {
  struct Case {
    platform::Error error;
    bool retryable;
  };
  const Case cases[] = {
      {{kTBXSessionFetcherStatusDomain, 404}, false},
      {{kTBXSessionFetcherStatusDomain, 408}, true},
      {{kTBXSessionFetcherStatusDomain, 504}, true},
      {{platform::kURLErrorDomain, platform::kURLErrorNetworkConnectionLost}, true},
      {{platform::kURLErrorDomain, platform::kURLErrorTimedOut}, true},
      {{platform::kURLErrorDomain, platform::kURLErrorNotConnectedToInternet}, false},
      {{"other", 503}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TBXSessionFetcher::isRetryError(c.error), c.retryable) << c.error.toString();

  server_.on("GET", "/missing", Reply::text("no", 404));
  auto fetcher = retryingFetcher("/missing");
  start(fetcher);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
  EXPECT_EQ(error_->code, 404);
  EXPECT_EQ(delaysStarted_, 0);
  EXPECT_FALSE(error_->userInfo[kTBXSessionFetcherNumberOfRetriesDoneKey].isInteger());

  // A connection lost half-way retries.
  Reply dropped = Reply::text("partial body");
  dropped.dropConnection = true;
  server_.on("GET", "/dropped", dropped);
  auto lost = retryingFetcher("/dropped");
  done_ = false;
  start(lost);
  waitForDelay(1);
  EXPECT_FALSE(done_);
  lost->stopFetching();
}

TEST_F(TBXSessionFetcherRetryTest, AnUnauthorizedReplyRefreshesOnceEvenWithRetryOff) {
  class PrimingAuthorizer : public TBXFetcherAuthorizationProtocol {
   public:
    bool isAuthorizedRequest(const platform::net::URLRequest& r) override { return true; }
    void authorizeRequest(platform::net::URLRequest r, Finished finished) override {
      finished(std::move(r), std::nullopt);
    }
    void stopAuthorizationForRequest(const platform::net::URLRequest&) override {}
    bool respondsToPrimeForRefresh() const override { return true; }
    bool primeForRefresh() override {
      ++primed;
      return true;
    }
    int primed = 0;
  };
  server_.on("GET", "/private", Reply::text("who?", 401));
  auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url("/private"));
  fetcher->setSkipBackgroundTask(true);
  fetcher->updateRequestValue("Bearer old", "Authorization");
  auto authorizer = std::make_shared<PrimingAuthorizer>();
  fetcher->setAuthorizer(authorizer);
  start(fetcher);
  waitForDelay(1);
  EXPECT_EQ(server_.lastRequest().header("Authorization"), "Bearer old");
  clock_.advance(2);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
  EXPECT_EQ(error_->code, 401);
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_FALSE(server_.lastRequest().hasHeader("Authorization"));
  EXPECT_EQ(authorizer->primed, 1);
}

TEST_F(TBXSessionFetcherRetryTest, TheRetryBlockDecides) {
  server_.on("GET", "/busy", Reply::text("busy", 503));
  // No: the error at once.
  auto fetcher = retryingFetcher("/busy");
  bool suggested = false;
  fetcher->setRetryBlock([&](bool suggestion, const OptionalError& error, auto answer) {
    suggested = suggestion;
    answer(false);
  });
  start(fetcher);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
  EXPECT_TRUE(suggested);
  EXPECT_EQ(delaysStarted_, 0);

  // Never answering: the fetch waits.
  done_ = false;
  auto waiting = retryingFetcher("/busy");
  bool asked = false;
  waiting->setRetryBlock([&](bool, const OptionalError&, auto) { asked = true; });
  start(waiting);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return asked; }, zvtest::kHangSeconds));
  RunLoop::main().runFor(0.05);
  EXPECT_FALSE(done_);
  EXPECT_TRUE(waiting->isFetching());
  waiting->stopFetching();
}

TEST_F(TBXSessionFetcherRetryTest, StoppingDuringTheWaitEndsIt) {
  server_.on("GET", "/busy", Reply::text("busy", 503));
  auto fetcher = retryingFetcher("/busy");
  start(fetcher);
  waitForDelay(1);
  fetcher->stopFetching();
  EXPECT_EQ(delaysStopped_, 1);
  clock_.advance(100);
  RunLoop::main().runFor(0.05);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_FALSE(done_);
}

}  // namespace

namespace {

TEST(TBXSessionFetcherRedirectTest, KeepsTheRequestAndNeverLeavesHTTPS) {
  zvtest::TempHome home;
  auto session = platform::net::URLSession::sessionWithConfiguration({});
  struct Case {
    const char* from;
    const char* to;
    const char* followed;
  };
  for (const Case& c : {Case{"https://a.test/x", "http://b.test/y?q=1", "https://b.test/y?q=1"},
                        Case{"http://a.test/x", "https://b.test/y", "https://b.test/y"},
                        Case{"http://a.test/x", "ftp://b.test/y", "http://b.test/y"}}) {
    SCOPED_TRACE(c.to);
    auto request = *platform::net::URLRequest::fromString(c.from);
    request.setHTTPMethod("PUT");
    request.setHTTPBody(Data::fromString("body"));
    request.setValue("old", "X-Kept");
    auto fetcher = TBXSessionFetcher::fetcherWithRequest(request);
    auto proposed = *platform::net::URLRequest::fromString(c.to);
    proposed.setValue("new", "X-Proposed");
    auto task = session->dataTaskWithRequest(proposed);
    platform::net::HTTPURLResponse response(request.url(), 302, {});
    std::optional<platform::net::URLRequest> answer;
    fetcher->willPerformHTTPRedirection(
        *task, response, proposed, [&](std::optional<platform::net::URLRequest> r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->url().absoluteString(), c.followed);
    EXPECT_EQ(answer->HTTPMethod(), "PUT");
    EXPECT_EQ(answer->HTTPBody(), Data::fromString("body"));
    EXPECT_EQ(answer->valueForHTTPHeaderField("X-Kept"), "old");
    EXPECT_EQ(answer->valueForHTTPHeaderField("X-Proposed"), "new");
    EXPECT_EQ(fetcher->request()->url().absoluteString(), c.followed);
    EXPECT_EQ(fetcher->statusCode(), 302);
  }
  session->invalidateAndCancel();
}

}  // namespace
