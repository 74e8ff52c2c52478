/*
 * Checks the fetcher service from outside: which fetchers of a host run and which wait, how the
 * shared session is lent and dropped, how an authorizer is handed over, and what the user agent
 * helpers build. The tests of counting and queueing share a fixture whose fetchers never complete,
 * so a fetcher keeps its slot until a test stops it. The session tests fetch from a loopback
 * server and run the main loop until the completions arrive, with a time limit, so a lost
 * completion fails the test instead of hanging it. The lock test steers three threads with latches
 * into one fixed overlap.
 */
#include "toolbox/fetcher/TBXSessionFetcherService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/TestCertificates.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::RunLoop;
using FetcherPtr = std::shared_ptr<TBXSessionFetcher>;

// Keeps fetchers in the running state without a server, so that a test alone decides when a slot
// becomes free. Members are built in order and destroyed in reverse: the temporary home exists
// before the service and outlives it.
class TBXSessionFetcherServiceTest : public ::testing::Test {
 protected:
  TBXSessionFetcherServiceTest() {
    service_->setSkipBackgroundTask(true);
    // Started fetchers stay running: the test block never answers.
    service_->setTestBlock([](TBXSessionFetcher&, TBXSessionFetcher::TestResponse) {});
  }
  // Nothing completes on its own here, so whatever a test left running or parked has to be stopped
  // explicitly.
  ~TBXSessionFetcherServiceTest() override { service_->stopAllFetchers(); }

  // Begins a fetcher whose result is ignored. The priority is set before the begin because the
  // service may park the fetcher at once and later picks by that number; lower values go first.
  FetcherPtr started(const std::string& url, std::int32_t priority = 0) {
    auto fetcher = service_->fetcherWithURLString(url);
    fetcher->setServicePriority(priority);
    fetcher->beginFetchWithCompletionHandler([](auto, auto) {});
    return fetcher;
  }

  zvtest::TempHome home_;
  std::shared_ptr<TBXSessionFetcherService> service_ = TBXSessionFetcherService::create();
};

// With the default limit of 10, a.test fills up with the first ten, and late (5), urgent (-1) and
// alsoUrgent (-1) are parked. The limit is per host, so b.test still gets a slot: 10 + 1 = 11
// running, 3 delayed.
TEST_F(TBXSessionFetcherServiceTest, TheEleventhFetcherOfAHostWaitsAndTheBestPriorityGoesNext) {
  std::vector<FetcherPtr> first;
  for (int i = 0; i < 10; ++i) first.push_back(started("http://a.test/" + std::to_string(i)));
  auto late = started("http://a.test/late", 5);
  auto urgent = started("http://a.test/urgent", -1);
  auto alsoUrgent = started("http://a.test/also", -1);
  auto otherHost = started("http://b.test/x");
  EXPECT_EQ(service_->numberOfRunningFetchers(), 11u);
  EXPECT_EQ(service_->numberOfDelayedFetchers(), 3u);
  EXPECT_TRUE(service_->isDelayingFetcher(late));
  EXPECT_FALSE(urgent->sessionTask());  // parked: no task yet
  EXPECT_FALSE(service_->isDelayingFetcher(otherHost));

  // One free slot starts exactly one waiting fetcher. Both -1 fetchers beat the 5, and between
  // equals the one that was parked first goes.
  first[3]->stopFetching();
  EXPECT_FALSE(service_->isDelayingFetcher(urgent));
  EXPECT_TRUE(urgent->sessionTask());
  EXPECT_TRUE(service_->isDelayingFetcher(alsoUrgent));
  first[4]->stopFetching();
  EXPECT_FALSE(service_->isDelayingFetcher(alsoUrgent));
  EXPECT_TRUE(service_->isDelayingFetcher(late));
  // Two stopped and two promoted leaves the host full again at 10, with late still waiting for the
  // next slot.
  EXPECT_EQ(service_->runningFetchersByHost()["a.test"].size(), 10u);
}

// Being listed as running and being counted against the limit are different things: ten background
// fetchers appear in the running total but take none of the ten slots.
TEST_F(TBXSessionFetcherServiceTest, BackgroundFetchersAndHostlessURLsAreNotCounted) {
  for (int i = 0; i < 10; ++i) {
    auto fetcher = service_->fetcherWithURLString("https://a.test/bg" + std::to_string(i));
    fetcher->setUseBackgroundSession(true);
    fetcher->beginFetchWithCompletionHandler([](auto, auto) {});
  }
  auto ordinary = started("https://a.test/ordinary");
  EXPECT_FALSE(service_->isDelayingFetcher(ordinary));
  // Ten background fetchers plus the ordinary one; the total does not leave the background ones
  // out.
  EXPECT_EQ(service_->numberOfRunningFetchers(), 11u);

  auto file = service_->fetcherWithURL(platform::URL::fileURLWithPath("/tmp/x"));
  // Asks the service directly instead of beginning a fetch, since only the admission and the host
  // it records are of interest. A file URL is filed under localhost.
  EXPECT_TRUE(service_->fetcherShouldBeginFetching(file));
  EXPECT_EQ(file->serviceHost(), "localhost");
  // A data URL has no host to count by, so the fetcher is let through and no entry with an empty
  // key appears in the running map.
  auto hostless = service_->fetcherWithURLString("data:text/plain,x");
  EXPECT_TRUE(service_->fetcherShouldBeginFetching(hostless));
  EXPECT_EQ(hostless->serviceHost(), "");
  EXPECT_EQ(service_->runningFetchersByHost().count(""), 0u);
}

TEST_F(TBXSessionFetcherServiceTest, ALimitOfZeroParksNobody) {
  service_->setMaxRunningFetchersPerHost(0);
  // The returned pointers are dropped at once; the service's own lists keep the fetchers alive.
  // Twelve is two more than the default limit, so a zero that was ignored would show up as two
  // delayed fetchers.
  for (int i = 0; i < 12; ++i) started("http://a.test/" + std::to_string(i));
  EXPECT_EQ(service_->numberOfDelayedFetchers(), 0u);
  EXPECT_EQ(service_->numberOfRunningFetchers(), 12u);
}

TEST_F(TBXSessionFetcherServiceTest, InspectionAndSettings) {
  // With nothing issued the result is nullopt, not an empty list, so callers must test it before
  // use.
  EXPECT_FALSE(service_->issuedFetchers());
  auto fetcher = started("http://a.test/x");
  EXPECT_EQ(service_->issuedFetchers()->size(), 1u);
  EXPECT_EQ(service_->issuedFetchersWithRequestURL(*platform::URL::fromString("http://a.test/x"))
                ->front(),
            fetcher);
  EXPECT_FALSE(
      service_->issuedFetchersWithRequestURL(*platform::URL::fromString("http://a.test/y")));
  // A URL without a host gives nullopt as well, like a URL that no fetcher has requested.
  EXPECT_FALSE(service_->issuedFetchersWithRequestURL(*platform::URL::fromString("data:,x")));

  // A null queue is not stored as null: both queue settings fall back to the main queue.
  service_->setCallbackQueue(nullptr);
  EXPECT_EQ(service_->callbackQueue(), platform::DispatchQueue::main());
  service_->setSessionDelegateQueue(nullptr);
  EXPECT_EQ(service_->sessionDelegateQueue(), platform::DispatchQueue::main());

  // New fetchers get the user agent unless the request has one.
  service_->setUserAgent("Agent/1");
  EXPECT_EQ(service_->fetcherWithURLString("http://a.test/")
                ->request()
                ->valueForHTTPHeaderField("User-Agent"),
            "Agent/1");
  platform::net::URLRequest own(*platform::URL::fromString("http://a.test/"));
  own.setValue("Mine/2", "User-Agent");
  EXPECT_EQ(service_->fetcherWithRequest(own)->request()->valueForHTTPHeaderField("User-Agent"),
            "Mine/2");
}

// Ten fetchers run and two are parked. Stopping a running one normally promotes a waiting one, so
// stopping all must empty the waiting lists without letting that happen; the last fetcher, which
// never got a task, proves it.
TEST_F(TBXSessionFetcherServiceTest, StopAllStopsEveryoneAndStartsNoWaitingFetcher) {
  std::vector<FetcherPtr> all;
  for (int i = 0; i < 12; ++i) all.push_back(started("http://a.test/" + std::to_string(i)));
  service_->stopAllFetchers();
  EXPECT_EQ(service_->numberOfFetchers(), 0u);
  EXPECT_TRUE(service_->stoppedAllFetchersDate());
  for (const auto& fetcher : all) EXPECT_FALSE(fetcher->isFetching());
  EXPECT_FALSE(all[11]->sessionTask());  // never started
  EXPECT_TRUE(service_->waitForCompletionOfAllFetchersWithTimeout(zvtest::kHangSeconds));
}

TEST(TBXSessionFetcherServiceAuthorizerTest, TheServiceIsHandedOverAndTakenBack) {
  // An authorizer that keeps the service it signs for and records what it is given.
  class KeepingAuthorizer : public TBXFetcherAuthorizationProtocol {
   public:
    // The flag is the answer to respondsToFetcherService(), by which the service learns whether
    // this authorizer takes a service at all.
    explicit KeepingAuthorizer(bool keeps) : keeps_(keeps) {}
    bool isAuthorizedRequest(const platform::net::URLRequest&) override { return true; }
    void authorizeRequest(platform::net::URLRequest r, Finished finished) override {
      finished(std::move(r), std::nullopt);
    }
    void stopAuthorizationForRequest(const platform::net::URLRequest&) override {}
    bool respondsToFetcherService() const override { return keeps_; }
    std::weak_ptr<TBXSessionFetcherServiceProtocol> fetcherService() const override {
      return service;
    }
    void setFetcherService(std::weak_ptr<TBXSessionFetcherServiceProtocol> given) override {
      service = given;
      // Records whether the given pointer was alive at the time of the call. A service that takes
      // itself back therefore shows up as "none".
      calls.push_back(given.lock() ? "service" : "none");
    }
    std::weak_ptr<TBXSessionFetcherServiceProtocol> service;
    std::vector<std::string> calls;

   private:
    const bool keeps_;
  };
  using Calls = std::vector<std::string>;
  auto first = TBXSessionFetcherService::create();
  auto keeping = std::make_shared<KeepingAuthorizer>(true);
  first->setAuthorizer(keeping);
  EXPECT_EQ(keeping->service.lock(), first);
  // Setting the same authorizer again hands the service over a second time, but with no "none" in
  // between.
  first->setAuthorizer(keeping);  // the same one: not taken back
  EXPECT_EQ(keeping->calls, (Calls{"service", "service"}));

  // Replaced: the service is taken back; an authorizer without the property is never told.
  auto plain = std::make_shared<KeepingAuthorizer>(false);
  first->setAuthorizer(plain);
  EXPECT_EQ(keeping->calls, (Calls{"service", "service", "none"}));
  EXPECT_TRUE(plain->calls.empty());

  // An authorizer that moved on to another service is left alone by the first.
  auto second = TBXSessionFetcherService::create();
  first->setAuthorizer(keeping);
  second->setAuthorizer(keeping);
  // The authorizer now names the second service, so the first one's detach must leave it alone;
  // clearing it here would cut off a service that is still in use.
  first->detachAuthorizer();
  EXPECT_EQ(keeping->service.lock(), second);

  // A service that goes away takes itself back.
  second.reset();
  EXPECT_EQ(keeping->calls.back(), "none");
  // The six calls are service, service, none from above, then one service each from first and
  // second, then the none from second going away.
  EXPECT_EQ(keeping->calls.size(), 6u);
  first.reset();  // names another (gone) service: not told again
  EXPECT_EQ(keeping->calls.size(), 6u);
}

// Both fetches run on one session, which outlives them until the default unused timeout of 60
// seconds has passed on the fake clock.
TEST(TBXSessionFetcherServiceSessionTest, FetchersShareOneSessionUntilItIsUnused) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  zvtest::LoopbackServer server;
  server.on("GET", "/x", zvtest::Reply::text("shared"));
  auto service = TBXSessionFetcherService::create();
  service->setSkipBackgroundTask(true);
  std::vector<FetcherPtr> fetchers;
  int done = 0;
  for (int i = 0; i < 2; ++i) {
    auto fetcher = service->fetcherWithURLString(server.url("/x"));
    fetcher->beginFetchWithCompletionHandler([&](std::optional<Data> data, OptionalError error) {
      EXPECT_EQ(data, Data::fromString("shared"));
      ++done;
    });
    fetchers.push_back(fetcher);
  }
  // The fetchers leave the service after their completions were queued.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        // Waiting for done alone would be too early: the discard timer starts only when the
        // dispatcher has no fetcher left. The session is tested for null before its tasks are
        // read.
        return done == 2 && service->numberOfFetchers() == 0 && service->session() &&
               !service->session()->allTasks().size();
      },
      zvtest::kHangSeconds));
  EXPECT_EQ(fetchers[0]->session(), service->session());
  EXPECT_EQ(fetchers[1]->session(), service->session());
  // The session's delegate is the service's dispatcher and not a fetcher, which is what allows one
  // session to serve several fetchers.
  EXPECT_EQ(service->session()->delegate(), service->sessionDelegate());
  // 59 seconds is one short of the timeout, so the session must still be there; the next second
  // completes the 60 and drops it.
  clock.advance(59);
  EXPECT_TRUE(service->session());
  clock.advance(1);
  EXPECT_FALSE(service->session());
  // Only the session is dropped. The wish to share one stays on.
  EXPECT_TRUE(service->reuseSession());
}

TEST(TBXSessionFetcherServiceSessionTest, AnInvalidatedSessionCompletesItsFetchersAsCancelled) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::text("late");
  // The reply is held back so that the task is still unfinished when the session is invalidated.
  held.hold = true;
  server.on("GET", "/held", held);
  auto service = TBXSessionFetcherService::create();
  service->setSkipBackgroundTask(true);
  int notified = 0;
  // Observes only notifications posted by this service. The handler writes to a local variable, so
  // the observer is removed before the test returns.
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kTBXSessionFetcherServiceSessionBecameInvalidNotification, service.get(), nullptr,
      [&](const platform::Notification& n) {
        ++notified;
        EXPECT_TRUE(n.userInfo[kTBXSessionFetcherServiceSessionKey].isInteger());
      });
  auto fetcher = service->fetcherWithURLString(server.url("/held"));
  OptionalError error;
  bool done = false;
  fetcher->beginFetchWithCompletionHandler([&](auto, OptionalError e) {
    error = e;
    done = true;
  });
  // Once the server has the request, the session exists and its task is running; only then is
  // there something to cancel.
  ASSERT_TRUE(server.waitForRequests(1));
  service->session()->invalidateAndCancel();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return done && notified == 1; }, zvtest::kHangSeconds));
  EXPECT_EQ(error->domain, platform::kURLErrorDomain);
  EXPECT_EQ(error->code, platform::kURLErrorCancelled);
  server.releaseHeldReplies();
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(TBXSessionFetcherServiceSessionTest, TheSharedSessionAsksEachFetcherAboutServerTrust) {
  zvtest::TempHome home;
  zvtest::LoopbackServer::Options options;
  options.tls = true;
  // A self-signed certificate fails the ordinary trust evaluation, so the outcome depends on the
  // fetcher's own setting. It is issued for localhost, hence the localhost URL below.
  options.identity = zvtest::TestCertificates::selfSigned({"localhost"});
  zvtest::LoopbackServer server(options);
  server.on("GET", "/secure", zvtest::Reply::text("trusted"));
  auto service = TBXSessionFetcherService::create();
  service->setSkipBackgroundTask(true);
  // Both fetchers share the service's session; each one's own setting decides (the refusal
  // first: a connection that was accepted is reused without a new handshake).
  for (bool optIn : {false, true}) {
    SCOPED_TRACE(optIn);
    auto fetcher = service->fetcherWithURLString(server.localhostURL("/secure"));
    fetcher->setAllowInvalidServerCertificates(optIn);
    bool done = false;
    std::optional<Data> data;
    OptionalError error;
    fetcher->beginFetchWithCompletionHandler([&](std::optional<Data> d, OptionalError e) {
      data = std::move(d);
      error = std::move(e);
      done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    // Same session in both rounds, so the different results can only come from the fetcher and not
    // from a session set up differently.
    EXPECT_EQ(fetcher->session(), service->session());
    if (optIn) {
      ASSERT_FALSE(error) << error->toString();
      EXPECT_EQ(data, Data::fromString("trusted"));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, platform::kURLErrorDomain);
    }
  }
}

// A service that holds fetchers at the points of the schedule below: a fetcher creating the
// shared session, a parked fetcher being started and a fetcher being stopped, each on its own
// thread, all at the same time.
class ScheduledService : public TBXSessionFetcherService {
 public:
  // The meeting points of one round. A latch cannot be reset, so each round gets a new object, and
  // each latch is counted down once.
  struct Round {
    FetcherPtr stopped;
    std::latch creatorHolding{1}, parkedWaiting{1}, stopping{1};
  };
  // Set on the thread that starts the parked fetcher.
  static thread_local bool startsParked;

  std::shared_ptr<platform::net::URLSession> sessionForFetcherCreation() override {
    // Signals before entering the base method, because that call then blocks until the creator has
    // finished with the session.
    if (startsParked) round->parkedWaiting.count_down();
    return TBXSessionFetcherService::sessionForFetcherCreation();
  }
  // Asked only by the fetcher that creates the session, once the stop is under way.
  std::shared_ptr<platform::net::URLSessionDelegate> sessionDelegate() override {
    round->stopping.wait();
    return TBXSessionFetcherService::sessionDelegate();
  }
  void fetcherDidStop(const FetcherPtr& fetcher) override {
    // The test for the round's fetcher keeps other stops, such as those of the clean-up after each
    // round, from counting the latch down again.
    if (fetcher == round->stopped) round->stopping.count_down();
    TBXSessionFetcherService::fetcherDidStop(fetcher);
  }

  std::shared_ptr<Round> round;
};
thread_local bool ScheduledService::startsParked = false;

// The creator holds the session creation while the second thread waits for it, and the stop comes
// in on top. A service that kept its lock while starting the parked fetcher could block the
// creator, which needs the service to finish, and none of the three would move on.
TEST(TBXSessionFetcherServiceLockTest, StoppingStartingAndCreatingTheSessionAtOnceAllFinish) {
  // One thread creates the shared session (and holds the creation until the others are under
  // way), one starts a fetcher that must wait for that session, one stops a fetcher of the same
  // host while another one is parked there, which starts the parked one. Whatever the order in
  // which they meet, all three finish.
  zvtest::TempHome home;
  // Built directly because create() returns a plain service, so session reuse is switched on by
  // hand in the next line.
  auto service = std::make_shared<ScheduledService>();
  service->setReuseSession(true);
  service->setSkipBackgroundTask(true);
  service->setMaxRunningFetchersPerHost(2);
  service->setTestBlock([](TBXSessionFetcher&, TBXSessionFetcher::TestResponse) {});
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    service->resetSession();  // the next fetcher creates the shared session again
    auto schedule = std::make_shared<ScheduledService::Round>();
    auto running = service->fetcherWithURLString("http://h.test/running");
    auto starting = service->fetcherWithURLString("http://h.test/starting");
    auto parked = service->fetcherWithURLString("http://h.test/parked");
    // On a host of its own, so that it takes neither of the two slots of h.test.
    auto creator = service->fetcherWithURLString("http://c.test/creator");
    // Runs inside the session creation. It reports that the creation is under way, then holds it
    // until the second thread has asked for the same session.
    creator->setConfigurationBlock([schedule](auto&, auto&) {
      schedule->creatorHolding.count_down();
      schedule->parkedWaiting.wait();
    });
    // With a limit of 2 the first two get the slots and the third is parked. The slots are taken
    // here on the main thread, so the threads cannot change who waits.
    ASSERT_TRUE(service->fetcherShouldBeginFetching(running));
    ASSERT_TRUE(service->fetcherShouldBeginFetching(starting));
    ASSERT_FALSE(service->fetcherShouldBeginFetching(parked));
    schedule->stopped = running;
    // Must be set before any thread starts: the overrides use the round without a null test, and
    // starting a thread makes the assignment visible to it.
    service->round = schedule;

    // Shared with the threads, so that a round that deadlocks leaves them nothing that goes away.
    struct Finished {
      std::mutex mutex;
      std::condition_variable changed;
      int count = 0;
    };
    auto finished = std::make_shared<Finished>();
    auto thread = [finished](std::function<void()> work) {
      return std::thread([finished, work] {
        work();
        std::lock_guard lock(finished->mutex);
        ++finished->count;
        finished->changed.notify_all();
      });
    };
    std::vector<std::thread> threads;
    threads.push_back(
        thread([creator] { creator->beginFetchWithCompletionHandler([](auto, auto) {}); }));
    // The second thread may start only when the creator is inside the creation; otherwise it could
    // become the creator itself and the schedule would not hold.
    schedule->creatorHolding.wait();
    threads.push_back(thread([starting] {
      // Marks the thread of the fetcher named starting, which already has its slot; the fetcher
      // named parked is begun by the third thread's stop.
      ScheduledService::startsParked = true;
      starting->beginFetchMayDelay(false, true);
    }));
    threads.push_back(thread([schedule, running] {
      schedule->parkedWaiting.wait();
      running->stopFetching();
    }));
    std::unique_lock lock(finished->mutex);
    if (!finished->changed.wait_for(lock, zvtest::kHangLimit,
                                    [&] { return finished->count == 3; })) {
      // Deadlocked: the threads and everything they hold are left as they are.
      for (auto& t : threads) t.detach();
      // This reference is leaked on purpose: the service must not be destroyed while the detached
      // threads are still inside it.
      new std::shared_ptr<TBXSessionFetcherService>(service);
      FAIL() << finished->count << " of 3 threads finished";
    }
    lock.unlock();
    for (auto& t : threads) t.join();
    EXPECT_TRUE(starting->sessionTask());
    EXPECT_TRUE(parked->sessionTask());  // started by the stop
    // The waiting fetcher must get the session that the creator made, not a second one.
    EXPECT_EQ(starting->session(), creator->session());
    service->stopAllFetchers();
    // Work queued on the main loop by this round is done before the next round resets the session.
    RunLoop::main().drain();
  }
}

// The host does not matter, as no request leaves the process. A faked error goes with status 500,
// its absence with 200, although the data is given in both cases.
TEST(TBXSessionFetcherServiceMockTest, FakedServicesAnswerWithoutTheNetwork) {
  zvtest::TempHome home;
  for (bool fails : {false, true}) {
    auto service = TBXSessionFetcherService::mockFetcherServiceWithFakedData(
        Data::fromString("faked"),
        fails ? OptionalError(platform::Error("test", 7)) : std::nullopt);
    service->setSkipBackgroundTask(true);
    auto fetcher = service->fetcherWithURLString("http://anything.test/");
    bool done = false;
    std::optional<Data> data;
    OptionalError error;
    fetcher->beginFetchWithCompletionHandler([&](std::optional<Data> d, OptionalError e) {
      data = d;
      error = e;
      done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
    EXPECT_EQ(error.has_value(), fails);
    if (!fails) {
      EXPECT_EQ(data, Data::fromString("faked"));
    }
    EXPECT_EQ(fetcher->statusCode(), fails ? 500 : 200);
  }
}

// Spaces and commas each become an underscore, so ", " gives two; brackets, separators, quotes and
// the tab are removed without a substitute.
TEST(TBXFetcherUserAgentTest, TokensAreMadeSafe) {
  struct Case {
    std::optional<std::string> text;
    std::string cleaned;
  };
  for (const Case& c : {Case{std::nullopt, ""}, Case{"My App, v2", "My_App__v2"},
                        Case{"a(b)<c>@d;e:f\\g/h[i]j?k=l{m}\"n\tx", "abcdefghijklmnx"}}) {
    EXPECT_EQ(TBXFetcherCleanedUserAgentString(c.text), c.cleaned);
  }
  platform::Value info;
  info.set("CFBundleIdentifier", "viz.test.useragent");
  info.set("TBXUserAgentID", "Ringtone Maker");
  info.set("CFBundleShortVersionString", "2.1 (beta)");
  auto bundle = platform::Bundle::withInfo(info);
  // TBXUserAgentID wins over the bundle identifier. Name and version are cleaned separately, "2.1
  // (beta)" giving "2.1_beta", and the slash is put between them afterwards, since cleaning would
  // remove it.
  EXPECT_EQ(TBXFetcherApplicationIdentifier(bundle), "Ringtone_Maker/2.1_beta");
  std::string standard = TBXFetcherStandardUserAgentStringWithBundle(bundle);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // trailing space separates the application's part from the system's.
  EXPECT_EQ(standard.rfind("Ringtone_Maker/2.1_beta ", 0), 0u);
  EXPECT_NE(standard.find(" hw/"), std::string::npos);
}

}  // namespace
