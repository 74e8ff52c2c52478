/*
 * Runs real dispatchers against a loopback HTTP server, with a fake clock and a temporary home,
 * and checks what was requested, what stays stored and which outcome the callback hears. Store,
 * timer and operations belong to the hit thread, so the tests change something, let the hit thread
 * catch up with syncHitThread, and only then look. Most tests use an interval of 0, so requests
 * start only when a test asks for a dispatch. The tests of the timer make a second dispatcher over
 * the same store file, which also shows that hits outlive the dispatcher that stored them.
 */
#include "tagmanager/container/hits/TAGDispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Environment.h"
#include "tagmanager/container/hits/HitTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/RawAnswerServer.h"
#include "testing/TempHome.h"

namespace {

using namespace taghits_test;
using zvtest::Reply;

// Members are built from top to bottom and destroyed in reverse, so the home, clock, server and
// environment exist before a dispatcher is made and outlast it. Keep dispatcher_ last.
class TAGDispatcherTest : public ::testing::Test {
 protected:
  // The link must be up before make, so that the dispatcher starts with a reachable network.
  void SetUp() override {
    environment_.setNetworkLink(std::make_shared<LinkUp>());
    platform::DeviceFacts::shared().reset();
    make(0);
  }

  // Held replies are released first, because a request still waiting for its answer would keep
  // operations() from ever getting empty. The dispatcher goes before the device facts are reset,
  // and the sync lets the hit thread finish what it had queued.
  void TearDown() override {
    server_.releaseHeldReplies();
    if (dispatcher_) waitOnHitThread([&] { return dispatcher_->operations().empty(); });
    dispatcher_.reset();
    syncHitThread();
    platform::DeviceFacts::shared().reset();
  }

  // A dispatcher with that dispatch interval (0: no periodic dispatches), its store opened.
  void make(double interval) {
    // The old dispatcher is let go and the hit thread drained before the next one is created,
    // since both work on the same store file.
    dispatcher_.reset();
    syncHitThread();
    dispatcher_ = TAGDispatcher::create();
    // Setting an interval reschedules the timer, so a dispatcher wanted with the default interval
    // is left exactly as create made it.
    if (interval != dispatcher_->dispatchInterval()) dispatcher_->setDispatchInterval(interval);
    syncHitThread();
  }

  TAGDataProvider& store() { return *dispatcher_->store(); }

  // The limit of 0 is relied on to fetch all hits, not none. A failed fetch yields no list and so
  // deletes nothing. The callback captures by reference, which holds because the sync comes before
  // the return.
  void clearStore() {
    store().fetchHitsWithLimit(0, [&](std::optional<std::vector<TAGHit>> hits) {
      store().deleteHits(hits.value_or(std::vector<TAGHit>{}));
    });
    syncHitThread();
  }

  // Goes straight to the store and so past the scheme check, the wrapping and the rate limiter of
  // sendHitToUrl: a test can add hits without using up tokens.
  void add(const std::string& path) {
    store().addHitWithURLString(server_.url(path));
    syncHitThread();
  }

  // One dispatch with a callback; answers its outcome.
  int dispatchOne() {
    // The promise is shared with the callback, so a callback that comes after the wait has timed
    // out still finds it alive.
    auto done = std::make_shared<std::promise<int>>();
    auto outcome = done->get_future();
    dispatcher_->dispatchWithCallback([done](int code) { done->set_value(code); });
    if (outcome.wait_for(zvtest::kHangLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the dispatch callback was never called";
      return -1;
    }
    // The callback runs on the hit thread. This sync lets the work around it finish, so that the
    // caller sees the store as the dispatch left it.
    syncHitThread();
    return outcome.get();
  }

  // A batch dispatch, returning once all its requests have finished.
  void dispatchAll() {
    dispatcher_->dispatch();
    // Without this sync the wait below could see operations() empty before the dispatch has even
    // started its requests. The sync after the wait lets the store's changes finish.
    syncHitThread();
    waitOnHitThread([&] { return dispatcher_->operations().empty(); });
    syncHitThread();
  }

  double timerInterval() {
    // The timer may be read on the hit thread only, so the question is sent there and its answer
    // brought back.
    return onHitThread([&] { return dispatcher_->timerInterval(); });
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  platform::EnvironmentScope environment_;
  std::shared_ptr<TAGDispatcher> dispatcher_;
};

// Of the 45 hits stored, n=0 to n=39 go out in one batch and n=40 to n=44 stay, so the first one
// left is n=40. The system version and the language in the User-Agent come from the device facts
// set here.
TEST_F(TAGDispatcherTest, ABatchSendsFortyHitsOldestFirstWithTheTagManagerUserAgent) {
  auto& device = platform::DeviceFacts::shared();
  device.setSystemVersion("10.2");
  device.setPreferredLanguages({"EN"});
  device.setLocaleIdentifier("en_US");
  for (int i = 0; i < 45; ++i) add("/hit?n=" + std::to_string(i));
  server_.on("GET", "/hit", Reply::text("", 200));
  dispatchAll();

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(requests[i].param("n"), std::to_string(i));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"),
            "TagManager/3.12 (iPhone; U; CPU iPhone OS 10.2 like Mac OS X; en-us)");
  auto left = storedURLs(store());
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left[0], server_.url("/hit?n=40"));
}

TEST_F(TAGDispatcherTest, TheReplyDecidesWhetherAHitIsDeletedOrMarked) {
  struct Case {
    std::vector<Reply> replies;
    int outcome;
    bool kept;
  };
  // Redirects are followed and the last answer counts: a redirect to a 200 delivers the hit, a
  // redirect to a 503 keeps it. A 204 shows that 2xx as a whole is success, not just 200.
  const Case cases[] = {
      {{Reply::text("", 200)}, TAGDispatcher::kDelivered, false},
      {{Reply::text("", 204)}, TAGDispatcher::kDelivered, false},
      {{Reply::text("", 500)}, TAGDispatcher::kFailed, true},
      {{Reply::text("", 404)}, TAGDispatcher::kFailed, true},
      {{Reply::redirect("/final"), Reply::text("", 200)}, TAGDispatcher::kDelivered, false},
      {{Reply::redirect("/final"), Reply::text("", 503)}, TAGDispatcher::kFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.replies.back().status);
    // A hit kept by the case before would otherwise still be stored and spoil the count below.
    clearStore();
    server_.enqueue("GET", "/hit", c.replies[0]);
    if (c.replies.size() > 1) server_.enqueue("GET", "/final", c.replies[1]);
    add("/hit");
    EXPECT_EQ(dispatchOne(), c.outcome);
    auto hits = storedHits(store());
    ASSERT_EQ(hits.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      // On a first failure both dates are set to the same moment; only later failures make them
      // differ.
      EXPECT_EQ(hits[0].dispatchTime, clock_.now());
      EXPECT_EQ(hits[0].lastDispatchTime, clock_.now());
    }
  }
}

// A hit is decided by its answer's head, whatever the body does: the body is neither asked
// compressed, read nor decoded, so one that never ends, is cut or inflates holds nothing up.
TEST_F(TAGDispatcherTest, AHitIsDecidedByItsAnswersHeadWhateverTheBodyDoes) {
  for (const auto& [name, shape] : zvtest::RawAnswerServer::hostileBodies("HTTP/1.1 200 OK")) {
    SCOPED_TRACE(name);
    // Each body shape gets a server of its own, so the hit's URL points there and not at server_,
    // and one answered head means that the hit was sent exactly once.
    zvtest::RawAnswerServer collector(shape);
    store().addHitWithURLString(collector.url("/hit"));
    syncHitThread();
    EXPECT_EQ(dispatchOne(), TAGDispatcher::kDelivered);
    EXPECT_TRUE(storedHits(store()).empty());
    ASSERT_EQ(collector.answeredHeads().size(), 1u);
    EXPECT_EQ(collector.answeredHeads()[0].find("Accept-Encoding"), std::string::npos)
        << collector.answeredHeads()[0];
  }
}

TEST_F(TAGDispatcherTest, AServerThatCannotBeReachedCountsAsAFailure) {
  // Nothing is expected to listen on port 1, so the connection itself fails. The link still counts
  // as up, which is why the attempt is marked like a bad status.
  store().addHitWithURLString("http://127.0.0.1:1/hit");
  syncHitThread();
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kFailed);
  EXPECT_EQ(storedHits(store()).at(0).lastDispatchTime, clock_.now());
}

// The callback reduces the batch from 40 to one: n=0, the older hit, is sent and n=1 stays.
TEST_F(TAGDispatcherTest, ACallbackDispatchSendsOneHit) {
  add("/hit?n=0");
  add("/hit?n=1");
  server_.on("GET", "/hit", Reply::text("", 200));
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kDelivered);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(storedURLs(store()), std::vector<std::string>{server_.url("/hit?n=1")});
}

TEST_F(TAGDispatcherTest, AHitFailingFourHoursAfterItsFirstFailureIsGivenUp) {
  struct Case {
    double sinceFirstFailure;
    int outcome;
    std::size_t left;
  };
  // The limit is 14,400 seconds after the first failure. One second before it the hit is kept and
  // reported as failed; one second after it the hit is deleted and reported as delivered, although
  // the server still answers 404.
  for (const auto& c :
       {Case{14'399, TAGDispatcher::kFailed, 1}, Case{14'401, TAGDispatcher::kDelivered, 0}}) {
    SCOPED_TRACE(c.sinceFirstFailure);
    clearStore();
    server_.on("GET", "/hit", Reply::text("", 404));
    add("/hit");
    platform::Date firstFailure = clock_.now();
    ASSERT_EQ(dispatchOne(), TAGDispatcher::kFailed);
    clock_.advance(c.sinceFirstFailure);
    EXPECT_EQ(dispatchOne(), c.outcome);
    auto hits = storedHits(store());
    ASSERT_EQ(hits.size(), c.left);
    if (c.left) {
      // The second failure moves only lastDispatchTime. Were dispatchTime moved too, the four
      // hours would start again with each attempt and the hit would never be given up.
      EXPECT_EQ(hits[0].dispatchTime, firstFailure);
      EXPECT_EQ(hits[0].lastDispatchTime, clock_.now());
    }
    server_.clearRequests();
  }
}

TEST_F(TAGDispatcherTest, AFailedHitWaitsTwoMinutesAndADispatchWithNothingDueAnswersZero) {
  server_.on("GET", "/hit", Reply::text("", 500));
  add("/hit");
  ASSERT_EQ(dispatchOne(), TAGDispatcher::kFailed);
  clock_.advance(60);
  // Only 60 of the 120 seconds have passed, so the hit is not due and no request leaves.
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kNothingSent);
  EXPECT_EQ(server_.requestCount(), 1u);
  // The hit is still stored, so once it is due it goes out again without any new hit.
  EXPECT_TRUE(store().hasHits().value());
  // Now 60 + 60 = 120 seconds have passed since the failure, and a hit exactly two minutes old is
  // already due.
  clock_.advance(60);
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kFailed);
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(server_.lastRequest().path, "/hit");
}

TEST_F(TAGDispatcherTest, AHitRefusedOnceGoesOutOnALaterTickWithoutANewHit) {
  // The queued 500 answers the first request; the standing 200 answers those after it.
  server_.enqueue("GET", "/hit", Reply::text("", 500));
  server_.on("GET", "/hit", Reply::text("", 200));
  add("/hit");
  // The hit was stored through the first dispatcher; this one finds it in the file and starts both
  // its initial delay and its timer at second 0.
  make(TAGDispatcher::kDefaultDispatchInterval);
  // Advancing the clock makes timers due, the first sync lets them start requests, the wait sees
  // the replies in and the last sync lets the store take in the result.
  auto tick = [&](double seconds) {
    clock_.advance(seconds);
    syncHitThread();
    waitOnHitThread([&] { return dispatcher_->operations().empty(); });
    syncHitThread();
  };
  tick(1);  // the initial dispatch: refused
  ASSERT_EQ(server_.requestCount(), 1u);
  // The first tick (120 s after the timer started) finds it attempted too recently; the timer
  // keeps going and the next one delivers it.
  tick(TAGDispatcher::kDefaultDispatchInterval - 1);
  // At second 120 the failure of second 1 is only 119 seconds old, one short of the two minutes.
  // At second 240 it is 239 seconds old, so that tick sends the hit.
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(timerInterval(), TAGDispatcher::kDefaultDispatchInterval);
  tick(TAGDispatcher::kDefaultDispatchInterval);
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_TRUE(storedURLs(store()).empty());
  EXPECT_EQ(timerInterval(), 0);
}

TEST_F(TAGDispatcherTest, AnEmptyStoreAnswersNothingSent) {
  // The flag reads true although nothing was stored, so the outcome below comes from a dispatch
  // that finds no hits, not from the flag.
  ASSERT_TRUE(store().hasHits().value());
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kNothingSent);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TAGDispatcherTest, ADispatchWhileRequestsAreOpenAnswersNothingSent) {
  add("/held");
  server_.on("GET", "/held", heldReply());
  dispatcher_->dispatch();
  // The second dispatch must not start until the first request has reached the server; its reply
  // is held, so the operation stays open meanwhile.
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kNothingSent);
  server_.releaseHeldReplies();
  waitOnHitThread([&] { return dispatcher_->operations().empty(); });
  EXPECT_TRUE(storedURLs(store()).empty());
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(TAGDispatcherTest, AReplyWhileTheNetworkIsAwayKeepsTheHitUnmarked) {
  add("/hit");
  server_.on("GET", "/hit", [&](const zvtest::RecordedRequest&) {
    // The network goes away before the reply is sent, so the 500 arrives while it is unreachable
    // and does not count against the hit.
    dispatcher_->network()->isReachable().set(false);
    return Reply::text("", 500);
  });
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kNothingSent);
  auto hits = storedHits(store());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].dispatchTime);
  EXPECT_FALSE(hits[0].lastDispatchTime);
  // While it stays away nothing is sent at all.
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kNothingSent);
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(TAGDispatcherTest, StoredHitsGoOutOneSecondAfterARestartAndThenOnTheTimer) {
  add("/hit?n=0");
  add("/hit?n=1");
  server_.on("GET", "/hit", Reply::text("", 200));
  make(TAGDispatcher::kDefaultDispatchInterval);
  // The timer runs from the start, next to the one-second initial dispatch and not after it.
  EXPECT_EQ(timerInterval(), TAGDispatcher::kDefaultDispatchInterval);
  clock_.advance(0.5);
  syncHitThread();
  EXPECT_EQ(server_.requestCount(), 0u);
  clock_.advance(0.5);
  syncHitThread();
  // Empty operations alone would also be true before the dispatch has begun, so the request count
  // is checked as well.
  waitOnHitThread([&] { return dispatcher_->operations().empty() && server_.requestCount() == 2; });
  syncHitThread();
  EXPECT_TRUE(storedURLs(store()).empty());

  // The store reported no hits: the timer stopped; a new hit starts it again.
  EXPECT_EQ(timerInterval(), 0);
  add("/hit?n=2");
  EXPECT_EQ(timerInterval(), TAGDispatcher::kDefaultDispatchInterval);
  clock_.advance(TAGDispatcher::kDefaultDispatchInterval);
  syncHitThread();
  waitOnHitThread([&] { return server_.requestCount() == 3 && dispatcher_->operations().empty(); });
}

TEST_F(TAGDispatcherTest, TheDispatchIntervalReschedulesTheTimer) {
  // Without a stored hit no dispatch could be scheduled whatever the interval; with one, the
  // interval alone decides in the steps below. The last step leaves 60, which the network part
  // then expects back.
  add("/hit");
  struct Step {
    double interval;
    double timer;
  };
  for (const auto& step : {Step{120, 120}, Step{0, 0}, Step{30, 30}, Step{-1, 0}, Step{60, 60}}) {
    dispatcher_->setDispatchInterval(step.interval);
    syncHitThread();
    EXPECT_EQ(timerInterval(), step.timer) << "interval " << step.interval;
  }
  // Without a reachable network the timer stops and comes back with it.
  dispatcher_->network()->isReachable().set(false);
  syncHitThread();
  EXPECT_EQ(timerInterval(), 0);
  dispatcher_->network()->isReachable().set(true);
  syncHitThread();
  EXPECT_EQ(timerInterval(), 60);
}

TEST_F(TAGDispatcherTest, AWrappedHitIsStoredAsAQueryParameterOfTheWrapper) {
  dispatcher_->setWrapperUrl("https://wrap.test/w");
  dispatcher_->setWrapperQueryParameter("u");
  // The whole URL is percent-encoded, its : / ? = and & included, so the inner y=2 cannot be taken
  // for a parameter of the wrapper.
  dispatcher_->sendHitToUrl("https://a.test/p?x=1&y=2");
  syncHitThread();
  EXPECT_EQ(
      storedURLs(store()),
      std::vector<std::string>{"https://wrap.test/w?u=https%3A%2F%2Fa.test%2Fp%3Fx%3D1%26y%3D2"});
}

TEST_F(TAGDispatcherTest, OnlyHttpAndHttpsHitsAreStoredOrSent) {
  zvtest::LogCapture log;
  // The last entry has an allowed scheme but no host and is refused like the others, which makes
  // five log lines.
  for (const char* url :
       {"file:///etc/passwd", "ftp://a.test/x", "javascript:alert(1)", "not a url", "https://"}) {
    dispatcher_->sendHitToUrl(url);
  }
  dispatcher_->sendHitToUrl(server_.url("/hit"));
  syncHitThread();
  EXPECT_EQ(storedURLs(store()), std::vector<std::string>{server_.url("/hit")});
  EXPECT_EQ(log.count("Hit url refused"), 5u);

  // A stored hit of another scheme (from an older file) fails without reaching the network.
  clearStore();
  // The store takes a URL of any scheme, so the scheme is checked again when the request is made.
  store().addHitWithURLString("file:///etc/passwd");
  syncHitThread();
  EXPECT_EQ(dispatchOne(), TAGDispatcher::kFailed);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(log.contains("Hit request refused"));
}

TEST_F(TAGDispatcherTest, TheRateLimiterDropsHitsBeyondABurstOfSixty) {
  // The bucket starts with 60 tokens, so the 61st hit is dropped. Two seconds earn one token back,
  // so of the next two hits one is stored: 60 + 1 = 61.
  for (int i = 0; i < 61; ++i) dispatcher_->sendHitToUrl(server_.url("/hit"));
  syncHitThread();
  EXPECT_EQ(storedURLs(store()).size(), 60u);
  clock_.clock().advance(2);
  dispatcher_->sendHitToUrl(server_.url("/hit"));
  dispatcher_->sendHitToUrl(server_.url("/hit"));
  syncHitThread();
  EXPECT_EQ(storedURLs(store()).size(), 61u);
}

}  // namespace
