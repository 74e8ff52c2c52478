#include "analytics/ANLBatchingDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "analytics/ANL.h"
#include "analytics/ANLAdAttributionClient.h"
#include "analytics/ANLAnalyticsPropertiesStore.h"
#include "analytics/ANLCompressionUtil.h"
#include "analytics/ANLHitUtil.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/net/UploadBudget.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/RawAnswerServer.h"
#include "testing/TempHome.h"

using platform::Date;
using platform::Value;
using platform::ValueMap;

namespace {

// Length of "&ht=<13 digits>" that follows the parameters of a line.
constexpr std::size_t kHitTimeLength = 17;

class ANLBatchingDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.on("*", "/collect", zvtest::Reply::text("", 200));
    server_.on("*", "/batch", zvtest::Reply::text("", 200));
    dispatcher_ = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
    dispatcher_->setCollectionURLs(server_.baseURL(), server_.baseURL());
  }
  void TearDown() override {
    dispatcher_.reset();
    sync();
  }

  static void sync() {
    ANL::thread().perform([] {}, true);
  }

  // A hit whose line is `size` characters long ("ea=<padding>&ht=...") at the given time.
  ValueMap hitOfSize(std::size_t size, double secondsAgo = 0, ValueMap extra = {}) {
    ValueMap parameters = extra;
    parameters.set("&ea", std::string(size - 3 - kHitTimeLength, 'x'));
    parameters.set("timestamp", clock_.now().addingTimeInterval(-secondsAgo));
    return parameters;
  }
  void queue(ValueMap parameters) {
    dispatcher_->queueDispatch(std::move(parameters));
    sync();
  }
  void queueHits(int count, std::size_t size = 40, double secondsAgo = 0) {
    for (int i = 0; i < count; ++i) queue(hitOfSize(size, secondsAgo));
  }

  int dispatchAndWait() {
    auto result = std::make_shared<std::atomic<int>>(-1);
    dispatcher_->dispatchWithCompletionHandler([result](ANLDispatchResult r) { *result = r; });
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return *result >= 0; }, zvtest::kHangSeconds));
    sync();
    return *result;
  }
  // The server's record holds compressed bodies already inflated.
  static std::string bodyText(const zvtest::RecordedRequest& request) {
    auto inflated = ANLCompressionUtil::inflate(platform::Data::fromString(request.body), 1 << 20);
    return inflated ? inflated->toString() : request.body;
  }
  std::int64_t stored() { return dispatcher_->dataStore()->hitCount(); }
  // The number of hit lines each request carried.
  std::vector<std::size_t> linesPerRequest() {
    std::vector<std::size_t> counts;
    for (const auto& request : server_.requests()) {
      std::string body = request.method == "GET" ? request.query : bodyText(request);
      counts.push_back(std::count(body.begin(), body.end(), '\n') + 1);
    }
    return counts;
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LogCapture log_;
  zvtest::LoopbackServer server_;
  std::shared_ptr<ANLBatchingDispatcher> dispatcher_;
};

TEST_F(ANLBatchingDispatcherTest, OneHitGoesByGetBelowTwoThousandBytesElseByPost) {
  queue(hitOfSize(1999));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  queue(hitOfSize(2000));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/collect");
  EXPECT_EQ(requests[0].query.size(), 1999u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/collect");
  EXPECT_FALSE(requests[1].hasHeader("Content-Encoding"));
  EXPECT_EQ(requests[1].body.size(), 2000u);
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);
}

TEST_F(ANLBatchingDispatcherTest, SeveralHitsGoAsOneGzipBatch) {
  queueHits(3);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  auto request = server_.lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/batch");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  auto body = bodyText(request);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2);
  EXPECT_EQ(stored(), 0);
}

TEST_F(ANLBatchingDispatcherTest, EachRequestCarriesHitsOfOneSecurity) {
  dispatcher_->setCollectionURLs(server_.url("/secure"), server_.url("/plain"));
  server_.on("*", "/plain/batch", zvtest::Reply::text(""));
  server_.on("*", "/secure/collect", zvtest::Reply::text(""));
  queue(hitOfSize(40, 0, {{"useSecure", "0"}}));
  queue(hitOfSize(40));
  queue(hitOfSize(40, 0, {{"useSecure", "0"}}));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/plain/batch");
  EXPECT_EQ(requests[1].path, "/secure/collect");
  EXPECT_EQ(linesPerRequest(), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(requests[1].query.find("useSecure"), std::string::npos);
}

TEST_F(ANLBatchingDispatcherTest, ABatchRefusedWith404FallsBackToSingleHitsForAnHour) {
  server_.on("*", "/batch", zvtest::Reply::text("", 404));
  server_.enqueue("GET", "/collect", zvtest::Reply::text("", 404));
  queueHits(3);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
  EXPECT_EQ(stored(), 3);
  EXPECT_TRUE(dispatcher_->serverBatchingDisabled());
  // Single hits now; a single hit answered 404 is kept for a later try, the next goes out.
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
  EXPECT_EQ(stored(), 3);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(server_.lastRequest().path, "/collect");

  clock_.clock().advance(3601);
  queueHits(2);
  server_.on("*", "/batch", zvtest::Reply::text("", 200));
  const std::size_t before = server_.requestCount();
  // The hit kept after its 404 goes on its own; the others batched again.
  for (int i = 0; i < 3 && stored() > 0; ++i) EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(stored(), 0);
  EXPECT_FALSE(dispatcher_->serverBatchingDisabled());
  const auto requests = server_.requests();
  EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                          [](const auto& r) { return r.path == "/batch"; }));
}

TEST_F(ANLBatchingDispatcherTest, ServerOutagesKeepTheHitsForALaterTry) {
  queueHits(3);
  for (int status : {500, 503, 429}) {
    server_.enqueue("POST", "/batch", zvtest::Reply::text("", status));
    EXPECT_EQ(dispatchAndWait(), kANLDispatchError) << status;
    EXPECT_EQ(stored(), 3) << status;
    EXPECT_TRUE(dispatcher_->lastRequestAnswered());
    // They wait before they are tried again, and stay pending meanwhile.
    EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData) << status;
    EXPECT_TRUE(dispatcher_->hasHits());
    clock_.clock().advance(3600);
  }
  server_.enqueue("POST", "/batch", zvtest::Reply::text("", 400));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(server_.requestCount(), 4u);
  // The refusal record stays on the device.
  const std::string body = bodyText(server_.lastRequest());
  EXPECT_EQ(body.find("failure"), std::string::npos) << body;
  EXPECT_EQ(body.find("retry"), std::string::npos) << body;
}

// A wait the collector asks for holds every hit, newer ones included, in this run and the next,
// until it ends.
// A wait is kept under the collector the hits are sent to, also when it redirects them to one
// elsewhere that asks for the wait.
TEST_F(ANLBatchingDispatcherTest, AWaitTheCollectorAsksForHoldsEveryHitAcrossRuns) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "direct");
    zvtest::TempHome home;
    zvtest::LoopbackServer elsewhere;
    zvtest::LoopbackServer& collector = redirected ? elsewhere : server_;
    elsewhere.on("*", "/batch", zvtest::Reply::text("", 200));
    elsewhere.on("*", "/collect", zvtest::Reply::text("", 200));
    server_.clearRequests();
    if (redirected)
      server_.enqueue("POST", "/batch", zvtest::Reply::redirect(elsewhere.url("/batch"), 307));
    dispatcher_ = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
    dispatcher_->setCollectionURLs(server_.baseURL(), server_.baseURL());
    queueHits(3);
    zvtest::Reply busy = zvtest::Reply::text("", 429);
    busy.headers = {{"Retry-After", "3600"}};
    collector.enqueue("POST", "/batch", busy);
    EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
    ASSERT_EQ(collector.requestCount(), 1u);

    dispatcher_.reset();
    sync();
    dispatcher_ = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
    dispatcher_->setCollectionURLs(server_.baseURL(), server_.baseURL());
    clock_.clock().advance(70);
    queueHits(1);
    EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);
    EXPECT_EQ(collector.requestCount(), 1u);
    EXPECT_EQ(stored(), 4);

    clock_.clock().advance(3600);
    server_.on("*", "/batch", zvtest::Reply::text("", 200));
    while (dispatchAndWait() == kANLDispatchGood) {
    }
    EXPECT_EQ(stored(), 0);
    EXPECT_GE(server_.requestCount(), 2u);
    dispatcher_.reset();
    sync();
  }
}

// The hits an answer takes are deleted as its head arrives, before its completion reaches the
// main queue (which does not run here), whatever the body does: a run ended once the answer came
// has nothing left to send again, and an interrupt then waits for no more than that deletion.
TEST_F(ANLBatchingDispatcherTest, TheHitsAnAnswerTakesAreDeletedAsItsHeadArrives) {
  for (const auto& [name, shape] : zvtest::RawAnswerServer::hostileBodies("HTTP/1.1 200 OK")) {
    SCOPED_TRACE(name);
    zvtest::RawAnswerServer collector(shape);
    dispatcher_->setCollectionURLs(collector.url(""), collector.url(""));
    queueHits(3);
    auto result = std::make_shared<std::atomic<int>>(-1);
    dispatcher_->dispatchWithCompletionHandler([result](ANLDispatchResult r) { *result = r; });
    const auto giveUp = zvtest::hangDeadline();
    while (stored() > 0 && std::chrono::steady_clock::now() < giveUp) sync();
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(*result, -1);  // the completion has not run
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return *result >= 0; }, zvtest::kHangSeconds));
    EXPECT_EQ(*result, kANLDispatchGood);
    sync();
    EXPECT_EQ(collector.answeredHeads().size(), 1u);
    // The network thread lets go of the upload's hold as it returns from the answer, which may
    // be a moment after the completion ran on the main thread.
    const auto released = zvtest::hangDeadline();
    while (platform::PendingRecords::count() > 0 && std::chrono::steady_clock::now() < released)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(platform::PendingRecords::count(), 0);
  }
}

// A request of hits goes only where its answer's whole time fits in what the launch gives the
// hits (else they stay stored, untouched), and it holds the app's background time until what its
// answer decides is recorded, so the end of a run waits for it rather than cutting it short.
TEST_F(ANLBatchingDispatcherTest, HitsGoOnlyWithinTheLaunchsTimeAndTheEndWaitsForTheirAnswer) {
  queueHits(2);
  {
    platform::net::UploadBudget::Launch tooShort(platform::Clock::current()->uptime() + 8);
    EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(stored(), 2);
  }
  platform::net::UploadBudget::Launch launch(platform::Clock::current()->uptime() + 60);
  zvtest::Reply held = zvtest::Reply::text("", 200);
  held.hold = true;
  server_.on("*", "/batch", held);
  const auto application = platform::Application::sharedApplication();
  const std::size_t before = application->openBackgroundTaskCount();
  auto result = std::make_shared<std::atomic<int>>(-1);
  dispatcher_->dispatchWithCompletionHandler([result](ANLDispatchResult r) { *result = r; });
  ASSERT_TRUE(server_.waitForRequests(1, zvtest::kHangSeconds));
  EXPECT_EQ(application->openBackgroundTaskCount(), before + 1);
  server_.releaseHeldReplies();
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return *result >= 0 && application->openBackgroundTaskCount() == before; },
      zvtest::kHangSeconds));
  EXPECT_EQ(*result, kANLDispatchGood);
  EXPECT_EQ(stored(), 0);
}

// A collector that refuses every request holding the hit labelled "poison" (500) and takes the
// others: the refused batch steps aside, newer hits arrive once each, and the refused hits are
// given up four hours after their first refusal. The record survives a new dispatcher (a new run).
TEST_F(ANLBatchingDispatcherTest, ARefusedBatchStepsAsideAndNewerHitsArriveOnce) {
  auto delivered = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  auto collector = [delivered, mutex](const zvtest::RecordedRequest& request) {
    const std::string body = request.method == "GET" ? request.query : bodyText(request);
    if (body.find("el=poison") != std::string::npos) return zvtest::Reply::text("", 500);
    std::istringstream lines(body);
    std::lock_guard lock(*mutex);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("el=");
      delivered->push_back(line.substr(at + 3, line.find('&', at) - at - 3));
    }
    return zvtest::Reply::text("");
  };
  server_.on("*", "/batch", collector);
  server_.on("*", "/collect", collector);
  auto label = [&](const std::string& name) { queue(hitOfSize(40, 0, {{"&el", name}})); };
  for (const char* name : {"poison", "p2", "p3"}) label(name);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
  label("a1");
  label("a2");
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);

  dispatcher_.reset();
  sync();
  dispatcher_ = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
  dispatcher_->setCollectionURLs(server_.baseURL(), server_.baseURL());
  EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);
  clock_.clock().advance(61);
  label("b1");
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);  // the refused three, together
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);   // b1
  EXPECT_EQ(stored(), 3);

  clock_.clock().advance(4 * 3600);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
  EXPECT_TRUE(log_.contains("Giving up 3 hit(s)"));
  EXPECT_EQ(stored(), 0);
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*delivered, (std::vector<std::string>{"a1", "a2", "b1"}));
}

// Stamps of refused hits follow the clock as it reads now: a refusal heard while the clock ran
// 25 days ahead waits its minute from the true time, not until the clock reaches it again; one
// heard while the clock ran a year behind does not count the year toward giving the hits up.
TEST_F(ANLBatchingDispatcherTest, RefusedHitsWaitFromNowWhateverTheClockDid) {
  for (double error : {25 * 86400.0, -365 * 86400.0}) {
    SCOPED_TRACE(error);
    const platform::Date trueNow = platform::Clock::current()->now();
    queueHits(3);
    clock_.clock().setNow(trueNow.addingTimeInterval(error));
    server_.on("*", "/batch", zvtest::Reply::text("", 500));
    EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
    clock_.clock().setNow(trueNow);
    EXPECT_EQ(dispatchAndWait(), error > 0 ? kANLDispatchNoData : kANLDispatchError);
    EXPECT_EQ(stored(), 3);  // waiting, or refused again: kept either way
    clock_.clock().advance(3600);
    server_.on("*", "/batch", zvtest::Reply::text("", 200));
    while (dispatchAndWait() == kANLDispatchGood) {
    }
    EXPECT_EQ(stored(), 0);
  }
}

TEST_F(ANLBatchingDispatcherTest, AnUnreachableServerKeepsTheHitsReadyToGo) {
  dispatcher_->setCollectionURLs("http://127.0.0.1:1", "http://127.0.0.1:1");
  queueHits(2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
    EXPECT_FALSE(dispatcher_->lastRequestAnswered());
  }
  EXPECT_EQ(stored(), 2);
}

TEST_F(ANLBatchingDispatcherTest, HitsThatCannotBeCarriedAreKept) {
  dispatcher_->setCollectionURLs("not a url", "not a url");
  queueHits(2);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchError);
  EXPECT_TRUE(log_.contains("Failed to generate request for hit(s)."));
  EXPECT_EQ(stored(), 2);
}

TEST_F(ANLBatchingDispatcherTest, AnOverBudgetPayloadIsSplitAndNothingIsLost) {
  // Sixteen lines of 512 characters fit the 8192 budget, but not with their 15 line feeds.
  queueHits(16, 512);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(linesPerRequest(), (std::vector<std::size_t>{15, 1}));
  EXPECT_EQ(stored(), 0);
}

TEST_F(ANLBatchingDispatcherTest, AHitTooLargeForAnyRequestIsDroppedWithItsSize) {
  queue(hitOfSize(9000));
  queue(hitOfSize(40));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_TRUE(log_.contains("Dropping a hit of 9000 bytes"));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(stored(), 0);
}

TEST_F(ANLBatchingDispatcherTest, BatchesAreCutAtTheWidestTimeGap) {
  queueHits(20, 500);  // identical times: 16 fit, the split sends 15
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(linesPerRequest().back(), 15u);
  while (dispatchAndWait() != kANLDispatchNoData) {
  }
  server_.clearRequests();
  // 10:00:00, 10:00:01, 10:05:00, 10:05:01, 10:05:02; four fit, the widest gap is before the third.
  for (double ago : {302.0, 301.0, 2.0, 1.0, 0.0}) queue(hitOfSize(2000, ago));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(linesPerRequest(), (std::vector<std::size_t>{2}));
}

TEST_F(ANLBatchingDispatcherTest, SessionSplitEndsBatchesAtSessionBoundaries) {
  dispatcher_->setBatchingStrategy(5);
  struct Case {
    const char* control;
    std::size_t sent;
  };
  for (const Case& c : {Case{"start", 3}, Case{"end", 4}}) {
    SCOPED_TRACE(c.control);
    server_.clearRequests();
    for (int i = 0; i < 6; ++i)
      queue(hitOfSize(1600, 0, i == 3 ? ValueMap{{"&sc", c.control}} : ValueMap{}));
    EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
    EXPECT_EQ(linesPerRequest(), (std::vector<std::size_t>{c.sent}));
    while (dispatchAndWait() != kANLDispatchNoData) {
    }
  }
}

TEST_F(ANLBatchingDispatcherTest, SamplingKeepsClientIdsBelowTheRate) {
  auto clientIdHashingTo = [](std::uint32_t bucket) {
    for (int i = 0; i < 1'000'000; ++i) {
      std::string id = "client-" + std::to_string(i);
      if (ANLHitUtil::anlHash(id) % 10000 == bucket) return id;
    }
    ADD_FAILURE() << "no client id for bucket " << bucket;
    return std::string();
  };
  struct Case {
    std::string rate;
    std::uint32_t bucket;
    bool kept;
  };
  const std::vector<Case> cases = {{"50", 5000, false},  {"50", 4999, true}, {"50%", 5000, true},
                                   {"half", 5000, true}, {"0", 0, false},    {"100", 5000, true}};
  for (const auto& c : cases) {
    const auto before = stored();
    queue(hitOfSize(40, 0, {{"&sf", c.rate}, {"&cid", clientIdHashingTo(c.bucket)}}));
    EXPECT_EQ(stored() - before, c.kept ? 1 : 0) << c.rate << " " << c.bucket;
  }
}

TEST_F(ANLBatchingDispatcherTest, HitsAreNumberedPerTrackingId) {
  queue(hitOfSize(40, 0, {{"&tid", "TR-1"}, {"&cid", "c"}}));
  queue(hitOfSize(40, 0, {{"&tid", "TR-1"}, {"&cid", "c"}}));
  queue(hitOfSize(40));
  auto hits = dispatcher_->dataStore()->fetchHitsWithLimit(0);
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].parameters.find("&_s")->stringOr(""), "0");
  EXPECT_EQ((*hits)[1].parameters.find("&_s")->stringOr(""), "1");
  EXPECT_EQ((*hits)[2].parameters.find("&_s"), nullptr);
}

// Hits older than thirty days when the launch began are deleted unsent; a clock set forward
// during the launch (told from the monotonic clock, which did not move) ages none of them.
TEST_F(ANLBatchingDispatcherTest, HitsOlderThanThirtyDaysAreDeletedUnsent) {
  queue(hitOfSize(40, 2'592'001));
  queue(hitOfSize(50));
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  EXPECT_EQ(linesPerRequest(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(server_.lastRequest().query.size(), 50u);
  EXPECT_EQ(stored(), 0);

  queueHits(5);
  clock_.clock().setNow(platform::Clock::current()->now().addingTimeInterval(40 * 86400.0));
  while (dispatchAndWait() == kANLDispatchGood) {
  }
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(ANLBatchingDispatcherTest, OptingOutDeletesStoredHitsAndDropsNewOnes) {
  queueHits(2);
  dispatcher_->setOptOut(true);
  sync();
  EXPECT_EQ(stored(), 0);
  queueHits(1);
  EXPECT_EQ(stored(), 0);
  dispatcher_->setOptOut(false);
  queueHits(1);
  EXPECT_EQ(stored(), 1);
}

TEST_F(ANLBatchingDispatcherTest, ANewDispatcherStartsWithTheTrackersOptOut) {
  platform::Observable<bool> optOut(true);
  dispatcher_->observeOptOut(optOut);
  queueHits(1);
  EXPECT_EQ(stored(), 0);
  optOut.set(false);
  queueHits(1);
  EXPECT_EQ(stored(), 1);
  optOut.set(true);
  sync();
  EXPECT_EQ(stored(), 0);
  dispatcher_.reset();
  optOut.set(false);  // no observer is left behind
  EXPECT_EQ(optOut.observerCount(), 0u);
}

TEST_F(ANLBatchingDispatcherTest, DryRunConsumesHitsWithoutSending) {
  ANLURLConnection::setDryRun(true);
  queueHits(2);
  EXPECT_EQ(dispatchAndWait(), kANLDispatchGood);
  ANLURLConnection::setDryRun(false);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(stored(), 0);
}

TEST_F(ANLBatchingDispatcherTest, TheTimerSendsStoredHitsAndManualDispatchStopsIt) {
  queueHits(2);
  clock_.advance(1.0);  // the first dispatch, one second after creation
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return stored() == 0; }, zvtest::kHangSeconds));

  EXPECT_EQ(dispatchAndWait(), kANLDispatchNoData);
  EXPECT_EQ(dispatcher_->dispatchInterval(), -1.0);
  queueHits(1);
  EXPECT_FALSE(dispatcher_->hasTimer());
  dispatcher_->setDispatchInterval(20);
  sync();
  EXPECT_TRUE(dispatcher_->hasTimer());
  clock_.advance(20);
  ASSERT_TRUE(server_.waitForRequests(2));
}

TEST_F(ANLBatchingDispatcherTest, ASecondDispatchWhileARequestIsInFlightSendsNothing) {
  zvtest::Reply held = zvtest::Reply::text("");
  held.hold = true;
  server_.on("*", "/collect", held);
  queueHits(1);
  // Each handler is answered once: the second at once, the first with the response.
  auto results = std::make_shared<std::vector<std::pair<int, int>>>();
  auto handler = [results](int which) {
    return [results, which](ANLDispatchResult r) {
      platform::dispatchMain([results, which, r] { results->emplace_back(which, r); });
    };
  };
  dispatcher_->dispatchWithCompletionHandler(handler(1));
  ASSERT_TRUE(server_.waitForRequests(1));
  dispatcher_->dispatchWithCompletionHandler(handler(2));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return results->size() == 1; },
                                                 zvtest::kHangSeconds));
  server_.releaseHeldReplies();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return results->size() == 2; },
                                                 zvtest::kHangSeconds));
  sync();
  platform::RunLoop::main().drain();
  using Answers = std::vector<std::pair<int, int>>;
  EXPECT_EQ(*results, (Answers{{2, kANLDispatchNoData}, {1, kANLDispatchGood}}));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(stored(), 0);

  // A dispatcher released with its request in flight answers that request's handler once.
  queueHits(1);
  dispatcher_->dispatchWithCompletionHandler(handler(3));
  ASSERT_TRUE(server_.waitForRequests(2));
  dispatcher_.reset();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return results->size() == 3; },
                                                 zvtest::kHangSeconds));
  EXPECT_EQ(results->back(), std::make_pair(3, static_cast<int>(kANLDispatchError)));
  server_.releaseHeldReplies();
}

class AttributingClient : public ANLAdAttributionClient {
 public:
  explicit AttributingClient(bool attributed) : attributed_(attributed) {}
  bool answersDetermineAppInstallationAttribution() const override { return true; }
  void determineAppInstallationAttribution(std::function<void(bool)> completion) override {
    ++lookups;
    completion(attributed_);
  }
  int lookups = 0;

 private:
  bool attributed_;
};

TEST_F(ANLBatchingDispatcherTest, AnAttributedInstallSendsOneCampaignHitPerTrackingId) {
  struct Case {
    bool attributed;
    double startedAgo;
    std::size_t sent;
  };
  for (const Case& c : {Case{true, 3600, 1}, Case{false, 3600, 0}, Case{true, 2 * 86'400, 0}}) {
    SCOPED_TRACE(testing::Message() << c.attributed << " " << c.startedAgo);
    zvtest::TempHome home;
    auto defaults = platform::UserDefaults::standardUserDefaults();
    const Date firstStart = clock_.now().addingTimeInterval(-c.startedAgo);
    defaults->setObject(firstStart, ANLBatchingDispatcher::kFirstInitTimeStampKey);
    auto client = std::make_shared<AttributingClient>(c.attributed);
    ANLAdAttributionClient::setSharedClient(client);
    auto dispatcher = ANLBatchingDispatcher::initWithDataStore(ANLDataStore::dataStore());
    auto sent = std::make_shared<std::vector<ValueMap>>();
    dispatcher->setCampaignHitSender(
        [sent](const std::string&, ValueMap hit) { sent->push_back(std::move(hit)); });
    for (int i = 0; i < 2; ++i) {
      dispatcher->queueDispatch(
          hitOfSize(40, 0, {{"&tid", "TR-1"}, {"&cid", "c"}, {"&an", "Zorvik"}}));
      sync();
      sync();
    }
    ANLAdAttributionClient::setSharedClient(nullptr);
    ASSERT_EQ(sent->size(), c.sent);
    if (c.sent) {
      const ValueMap& hit = sent->front();
      EXPECT_EQ(hit.find("&t")->stringOr(""), "data");
      EXPECT_EQ(hit.find("&cs")->stringOr(""), "iAd");
      EXPECT_EQ(hit.find("&ni")->stringOr(""), "1");
      EXPECT_EQ(hit.find("&an")->stringOr(""), "Zorvik");
      EXPECT_EQ(hit.find("timestamp")->date(), firstStart);
      // The answer is kept: later hits ask no more.
      EXPECT_EQ(client->lookups, 1);
    }
    dispatcher.reset();
    sync();
  }
}

}  // namespace
