/*
 * Runs a session fetcher against a loopback HTTP server and checks the outcome from both ends:
 * what the completion, the notifications and the progress blocks receive, and what the server saw
 * arrive. Most tests build a fetcher through the fixture, configure it, and then either call the
 * fixture's `fetch`, which runs the main loop until the completion has run, or start it by hand to
 * act while it is in flight. The fixture also replaces the app bundle, since the rule for insecure
 * schemes depends on a setting there. Two tests hold the callback queue shut to fix the order in
 * which queued callbacks run.
 */
#include "toolbox/fetcher/TBXSessionFetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::URL;
using platform::net::URLRequest;
using zvtest::LoopbackServer;
using zvtest::Reply;

// Holds what one completion delivered. `done` tells a completion that has run from one that is
// still awaited, which empty data and an empty error couldn't do.
struct Outcome {
  bool done = false;
  bool onMainThread = false;
  std::optional<Data> data;
  OptionalError error;
};

// Signs every request it is asked to, and records that it was asked.
class RecordingAuthorizer : public TBXFetcherAuthorizationProtocol {
 public:
  bool isAuthorizedRequest(const URLRequest& request) override {
    return request.valueForHTTPHeaderField("Authorization").has_value();
  }
  void authorizeRequest(URLRequest request, Finished finished) override {
    // `finished` is called before this method returns, so a fetch has nothing to wait for here.
    ++asked;
    request.setValue("Bearer token", "Authorization");
    finished(std::move(request), std::nullopt);
  }
  void stopAuthorizationForRequest(const URLRequest&) override {}
  int asked = 0;
};

class TBXSessionFetcherTest : public ::testing::Test {
 protected:
  // With arbitrary loads off the fetcher makes no scheme check, as the last case of
  // `InsecureSchemeRule` shows, so tests can use the plain http server by default. A test of the
  // rule itself has to turn them on.
  TBXSessionFetcherTest() { allowArbitraryLoads(false); }

  // Swaps in a bundle whose info holds just this setting, nested under the transport security key.
  // Call it before the fetch starts, because the scheme check depends on it.
  void allowArbitraryLoads(bool allow) {
    platform::Value info;
    platform::Value security;
    security.set("NSAllowsArbitraryLoads", allow);
    info.set("NSAppTransportSecurity", security);
    environment_.setBundle(platform::Bundle::withInfo(info));
  }

  // Starts the fetcher and runs the main loop until its completion ran.
  Outcome fetch(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
    // The outcome is shared with the completion, so a completion that comes after the wait has
    // timed out still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    fetcher->beginFetchWithCompletionHandler(
        [outcome](std::optional<Data> data, OptionalError error) {
          *outcome = {true, platform::RunLoop::isMainThread(), std::move(data), std::move(error)};
        });
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return outcome->done; }, zvtest::kHangSeconds));
    return *outcome;
  }

  // Gives a fetcher that isn't started yet, so that the test can set its options before the fetch
  // begins.
  std::shared_ptr<TBXSessionFetcher> fetcherFor(const std::string& url) {
    auto fetcher = TBXSessionFetcher::fetcherWithURLString(url);
    fetcher->setSkipBackgroundTask(true);
    return fetcher;
  }

  // Members are destroyed in reverse order, so the server goes first, and the environment and the
  // temporary home are still there while it does.
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
  LoopbackServer server_;
};

TEST_F(TBXSessionFetcherTest, FetchesTheBodyOnTheMainQueue) {
  server_.on("GET", "/item", Reply::text("hello"));
  auto fetcher = fetcherFor(server_.url("/item"));
  Outcome outcome = fetch(fetcher);
  EXPECT_TRUE(outcome.onMainThread);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.data->toString(), "hello");
  EXPECT_EQ(fetcher->statusCode(), 200);
  EXPECT_FALSE(fetcher->isFetching());
  EXPECT_EQ(fetcher->sessionTask(), nullptr);  // let go once the fetch ended
}

TEST_F(TBXSessionFetcherTest, StartWithoutAnythingToFetchFailsOnTheCallbackQueue) {
  // There is no request at all here, so the failure has to come from the fetcher before any
  // session task exists.
  auto fetcher = TBXSessionFetcher::fetcherWithRequest(std::nullopt);
  bool called = false;
  OptionalError error;
  fetcher->beginFetchWithCompletionHandler([&](std::optional<Data> data, OptionalError e) {
    called = true;
    error = e;
  });
  // The main loop hasn't run since the start, so a completion already called at this point would
  // have run inside the call that started the fetch.
  EXPECT_FALSE(called);  // asynchronously
  EXPECT_FALSE(fetcher->isFetching());
  platform::RunLoop::main().runUntil([&] { return called; }, zvtest::kHangSeconds);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kTBXSessionFetcherErrorDomain);
  EXPECT_EQ(error->code, kTBXSessionFetcherErrorDownloadFailed);
  // The error's user info has a placeholder text where the failing address would stand, so the key
  // can be read even without a URL.
  EXPECT_EQ(error->userInfo[platform::kURLErrorFailingURLStringErrorKey].stringOr(""),
            "(missing URL)");
}

TEST_F(TBXSessionFetcherTest, InsecureSchemeRule) {
  server_.on("GET", "/x", Reply::text("ok"));
  std::string port = std::to_string(server_.port());
  struct Case {
    bool arbitraryLoads;
    std::string url;
    std::vector<std::string> allowedSchemes;
    bool allowLocalhost;
    bool refused;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:" + port + "/x", {}, false, true},
      {true, "http://127.0.0.1:" + port + "/x", {"HTTP"}, false, false},
      {true, "hTTp://127.0.0.1:" + port + "/x", {"http"}, false, false},
      {true, "http://127.0.0.1:" + port + "/x", {}, true, false},
      {true, "http://localhost:" + port + "/x", {}, true, false},
      {true, "http://127.0.0.2:" + port + "/x", {}, true, true},
      {false, "http://127.0.0.1:" + port + "/x", {}, false, false},  // no check at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    allowArbitraryLoads(c.arbitraryLoads);
    // A new capture for each case ties the message found below to this case's fetch and not to an
    // earlier one.
    zvtest::LogCapture log;
    auto fetcher = fetcherFor(c.url);
    fetcher->setAllowedInsecureSchemes(c.allowedSchemes);
    fetcher->setAllowLocalhostRequest(c.allowLocalhost);
    Outcome outcome = fetch(fetcher);
    if (c.refused) {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain, kTBXSessionFetcherErrorDomain);
      EXPECT_EQ(outcome.error->code, kTBXSessionFetcherErrorInsecureRequest);
      EXPECT_TRUE(log.contains("Insecure fetch disallowed for " + c.url));
    } else if (c.url.find("127.0.0.2") == std::string::npos) {
      EXPECT_FALSE(outcome.error) << outcome.error->toString();
    }
  }
}

TEST_F(TBXSessionFetcherTest, IPv6LoopbackCountsAsLocal) {
  allowArbitraryLoads(true);
  // The fetch is expected to fail on port 1, so an error alone proves nothing. What matters is
  // that its code isn't the one for an insecure request.
  auto fetcher = fetcherFor("http://[::1]:1/x");
  fetcher->setAllowLocalhostRequest(true);
  Outcome outcome = fetch(fetcher);
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->code, kTBXSessionFetcherErrorInsecureRequest);  // refused by no one
}

// Sets everything a data URL should bypass: an authorizer, a destination file and a background
// session. The fetch still ends in an error, but not the insecure one, although arbitrary loads
// are on and no scheme is listed.
TEST_F(TBXSessionFetcherTest, DataURLsSkipTheSchemeRuleDownloadsAndAuthorization) {
  allowArbitraryLoads(true);
  auto fetcher = fetcherFor("data:text/plain,hello");
  auto authorizer = std::make_shared<RecordingAuthorizer>();
  fetcher->setAuthorizer(authorizer);
  fetcher->setDestinationFileURL(URL::fileURLWithPath(home_.path() + "/out.txt"));
  fetcher->setUseBackgroundSession(true);
  Outcome outcome = fetch(fetcher);
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->code, kTBXSessionFetcherErrorInsecureRequest);
  EXPECT_EQ(authorizer->asked, 0);
  // The flag was set to true above, so reading false here shows that the fetch itself switched the
  // background session off.
  EXPECT_FALSE(fetcher->useBackgroundSession());
  EXPECT_FALSE(fetcher->isUsingBackgroundSession());
  EXPECT_FALSE(fetcher->sessionIdentifier());
}

// A body turns a GET into a POST, while a PUT keeps its method. A GET that carries the override
// header stays a GET, and the server then receives no body.
TEST_F(TBXSessionFetcherTest, BodyMethodRules) {
  // The star answers any method, so a wrongly chosen one shows up in the server's last request and
  // not as a missing reply.
  server_.on("*", "/m", Reply::text("ok"));
  struct Case {
    std::string method;
    std::optional<std::string> override;
    std::string sent;
  };
  for (const Case& c : {Case{"GET", std::nullopt, "POST"}, Case{"PUT", std::nullopt, "PUT"},
                        Case{"GET", "PUT", "GET"}}) {
    SCOPED_TRACE(c.method);
    auto fetcher = fetcherFor(server_.url("/m"));
    URLRequest request = *fetcher->request();
    request.setHTTPMethod(c.method);
    if (c.override) request.setValue(c.override, "X-HTTP-Method-Override");
    // The method and header were changed on a copy of the request, so the copy has to be set back
    // before the fetch can use it.
    fetcher->setRequest(request);
    fetcher->setBodyData(Data::fromString("body"));
    EXPECT_FALSE(fetch(fetcher).error);
    EXPECT_EQ(server_.lastRequest().method, c.sent);
    EXPECT_EQ(server_.lastRequest().body, c.sent == "GET" ? "" : "body");
  }
}

// An interval of zero or less selects a default that depends on the method: 60 for GET and HEAD,
// 600 for POST. A positive value is kept, so a POST given 5 stays at 5.
TEST_F(TBXSessionFetcherTest, MaximumRetryIntervalByMethod) {
  server_.on("*", "/r", Reply::text("ok"));
  struct Case {
    std::string method;
    double given;
    double expected;
  };
  for (const Case& c :
       {Case{"HEAD", 0, 60}, Case{"GET", -1, 60}, Case{"POST", 0, 600}, Case{"POST", 5, 5}}) {
    SCOPED_TRACE(c.method);
    auto fetcher = fetcherFor(server_.url("/r"));
    URLRequest request = *fetcher->request();
    request.setHTTPMethod(c.method);
    fetcher->setRequest(request);
    fetcher->setRetryEnabled(true);
    fetcher->setMaxRetryInterval(c.given);
    fetch(fetcher);
    EXPECT_EQ(fetcher->maxRetryInterval(), c.expected);
  }
  auto fetcher = fetcherFor(server_.url("/r"));
  // The minimum is checked as a range and not as one value: at least 1 and below 2, on a fetcher
  // that was never started.
  EXPECT_GE(fetcher->minRetryInterval(), 1.0);
  EXPECT_LT(fetcher->minRetryInterval(), 2.0);
}

TEST_F(TBXSessionFetcherTest, ASecondStartWhileRunningFails) {
  Reply held = Reply::text("late");
  // The held reply keeps the first fetch in flight for as long as the test needs, so the second
  // start is sure to meet a running one.
  held.hold = true;
  server_.on("GET", "/slow", held);
  auto fetcher = fetcherFor(server_.url("/slow"));
  bool firstDone = false;
  fetcher->beginFetchWithCompletionHandler([&](auto, auto) { firstDone = true; });
  ASSERT_TRUE(fetcher->sessionTask());
  // A timeout of zero returns false straight away, because the held reply has kept the completion
  // from running.
  EXPECT_FALSE(fetcher->waitForCompletionWithTimeout(0));
  OptionalError second;
  bool secondDone = false;
  fetcher->beginFetchWithCompletionHandler([&](auto, OptionalError e) {
    second = e;
    secondDone = true;
  });
  platform::RunLoop::main().runUntil([&] { return secondDone; }, zvtest::kHangSeconds);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, kTBXSessionFetcherErrorDownloadFailed);
  server_.releaseHeldReplies();
  // The first completion captures a local by reference. Stopping the fetch drops that callback
  // before the local goes out of scope.
  fetcher->stopFetching();
}

// An HTTP status such as 404 becomes an error whose code is the status, yet the body isn't lost.
// It reaches the completion as data, sits in the error's user info, and is in the notification
// too.
TEST_F(TBXSessionFetcherTest, StatusErrorsCarryTheBody) {
  server_.on("GET", "/missing", Reply::text("not here", 404));
  auto fetcher = fetcherFor(server_.url("/missing"));
  std::vector<platform::Notification> invoked;
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kTBXSessionFetcherCompletionInvokedNotification, fetcher.get(), nullptr,
      [&](const platform::Notification& n) { invoked.push_back(n); });
  Outcome outcome = fetch(fetcher);
  // `fetch` returns as soon as the completion has run, so the loop is drained to let a
  // notification still queued on it reach the observer.
  platform::RunLoop::main().drain();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, kTBXSessionFetcherStatusDomain);
  EXPECT_EQ(outcome.error->code, 404);
  EXPECT_EQ(*outcome.error->userInfo["data"].data(), Data::fromString("not here"));
  EXPECT_EQ(outcome.data->toString(), "not here");
  ASSERT_EQ(invoked.size(), 1u);
  EXPECT_TRUE(invoked[0].userInfo["data"].isData());
  EXPECT_EQ(invoked[0].userInfo["error"]["code"].intOr(0), 404);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TBXSessionFetcherTest, ADestinationFileGetsTheDataWithItsFolders) {
  server_.on("GET", "/file", Reply::text("file body"));
  server_.on("GET", "/empty", Reply::text(""));
  std::string path = home_.path() + "/Library/deep/er/file.txt";
  auto fetcher = fetcherFor(server_.url("/file"));
  fetcher->setDestinationFileURL(URL::fileURLWithPath(path));
  Outcome outcome = fetch(fetcher);
  EXPECT_FALSE(outcome.error);
  // The body went to the file, so the completion gets neither data nor an error, and success has
  // to be read from the missing error.
  EXPECT_FALSE(outcome.data);
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "file body");

  // The completion notification carries only what is there.
  auto empty = fetcherFor(server_.url("/empty"));
  std::vector<platform::Notification> invoked;
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kTBXSessionFetcherCompletionInvokedNotification, empty.get(), nullptr,
      [&](const platform::Notification& n) { invoked.push_back(n); });
  fetch(empty);
  platform::RunLoop::main().drain();
  ASSERT_EQ(invoked.size(), 1u);
  // An empty body still counts as data, so its key is present, while the error key is null because
  // there was no error.
  EXPECT_TRUE(invoked[0].userInfo["data"].isData());
  EXPECT_TRUE(invoked[0].userInfo["error"].isNull());
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TBXSessionFetcherTest, UserStopDropsQueuedCallbacksAndPostsOneStop) {
  server_.on("GET", "/answered", Reply::text("body"));
  auto fetcher = fetcherFor(server_.url("/answered"));
  int started = 0, stopped = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto t1 = center.addObserverForName(kTBXSessionFetcherStartedNotification, fetcher.get(), nullptr,
                                      [&](const auto&) { ++started; });
  auto t2 = center.addObserverForName(kTBXSessionFetcherStoppedNotification, fetcher.get(), nullptr,
                                      [&](const auto&) { ++stopped; });
  // The callback queue is held shut while the fetch ends, so its progress report and its
  // completion are queued there when the user stops.
  auto callbacks = platform::DispatchQueue::serial("held callbacks");
  // The promise works as a gate: the first job on the serial queue waits for it, so whatever is
  // queued later stays there until the test opens it.
  std::promise<void> gate;
  // `share()` turns the future into one that can be copied, which lets the closure holding it be
  // copied as well.
  callbacks->async([opened = gate.get_future().share()] { opened.wait(); });
  fetcher->setCallbackQueue(callbacks);
  // These flags are atomic because the callback queue may set them on another thread than the one
  // that reads them.
  std::atomic<bool> called = false, progressRan = false;
  fetcher->setReceivedProgressBlock([&](auto, auto) { progressRan = true; });
  fetcher->beginFetchWithCompletionHandler([&](auto, auto) { called = true; });
  // Waits for the fetch itself to end, not for its completion, which is stuck behind the gate.
  // This opens the gap in which the user stops a finished fetch whose callbacks haven't run.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !fetcher->isFetching(); },
                                                 zvtest::kHangSeconds));
  fetcher->stopFetching();
  fetcher->stopFetching();
  // The gate opens only after both stops, so callbacks that ran earlier can't blur the result. It
  // has to open before the wait below, which needs the queue to move again.
  gate.set_value();
  EXPECT_TRUE(fetcher->waitForCompletionWithTimeout(zvtest::kHangSeconds));
  platform::RunLoop::main().drain();
  EXPECT_FALSE(called);
  EXPECT_FALSE(progressRan);
  EXPECT_TRUE(fetcher->userStoppedFetching());
  EXPECT_EQ(started, 1);
  // The end of the fetch and the two stop calls together give one notification, not three.
  EXPECT_EQ(stopped, 1);
  center.removeObserver(t1);
  center.removeObserver(t2);
}

TEST_F(TBXSessionFetcherTest, PropertiesAreAddedReplacedAndRemoved) {
  auto fetcher = fetcherFor("http://h.test/");
  fetcher->addPropertiesFromDictionary(platform::ValueMap{{"a", 1}, {"b", "x"}});
  // A second dictionary is merged into the first: `a` stays at 1, `b` changes from x to y, and `c`
  // is new.
  fetcher->addPropertiesFromDictionary(platform::ValueMap{{"b", "y"}, {"c", true}});
  EXPECT_EQ(fetcher->propertyForKey("a"), platform::Value(1));
  EXPECT_EQ(fetcher->propertyForKey("b"), platform::Value("y"));
  EXPECT_EQ(fetcher->propertyForKey("c"), platform::Value(true));
  // Setting no value removes the key, which leaves `b` and `c` and so a size of 2.
  fetcher->setProperty(std::nullopt, "a");
  EXPECT_FALSE(fetcher->propertyForKey("a"));
  EXPECT_EQ(fetcher->properties().size(), 2u);
}

TEST_F(TBXSessionFetcherTest, AFetchStartedWithATargetCallsItsSelector) {
  struct Record {
    // The record lives apart from the target, so the test can read the result without holding the
    // target itself.
    std::shared_ptr<TBXSessionFetcher> fetcher;
    std::optional<Data> data;
    OptionalError error;
    int calls = 0;
  };
  struct Target {
    std::shared_ptr<Record> record;
    void finished(const std::shared_ptr<TBXSessionFetcher>& fetcher,
                  const std::optional<Data>& data, const OptionalError& error) {
      *record = {fetcher, data, error, record->calls + 1};
    }
  };
  server_.on("GET", "/target", Reply::text("for the target"));
  auto fetcher = fetcherFor(server_.url("/target"));
  auto record = std::make_shared<Record>();
  auto target = std::make_shared<Target>(Target{record});
  // The test keeps just a weak pointer and gives its strong one away, so the target can survive
  // only if the fetch holds it.
  std::weak_ptr<Target> held = target;
  fetcher->beginFetchWithDelegate(std::move(target), &Target::finished);
  EXPECT_FALSE(held.expired());  // the fetch keeps its target
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return record->calls > 0; }, zvtest::kHangSeconds));
  EXPECT_EQ(record->calls, 1);
  EXPECT_EQ(record->fetcher, fetcher);
  EXPECT_EQ(record->data, Data::fromString("for the target"));
  EXPECT_FALSE(record->error);

  // Without a selector, or without a target, nothing is called.
  auto handler =
      fetcher->completionHandlerWithTarget(std::make_shared<Target>(Target{record}), nullptr);
  // The handler can still be called when the selector is null. It does nothing, so the count stays
  // at 1.
  handler(Data::fromString("x"), std::nullopt);
  auto noTarget =
      fetcher->completionHandlerWithTarget(std::shared_ptr<Target>(), &Target::finished);
  noTarget(Data::fromString("x"), std::nullopt);
  EXPECT_EQ(record->calls, 1);
}

TEST_F(TBXSessionFetcherTest, AUserStoppedDownloadHandsItsResumeData) {
  Reply partial;
  // The reply promises 1 MiB and stalls after 64 KiB, which leaves the download unfinished with
  // some bytes already received.
  partial.generatedBodySize = 1 << 20;
  partial.stallAfterBytes = 64 * 1024;
  // An ETag lets HTTP tell whether the rest of a download still belongs to the same file, which is
  // what resuming depends on.
  partial.headers.emplace_back("ETag", "\"v1\"");
  server_.on("GET", "/big", partial);
  auto fetcher = fetcherFor(server_.url("/big"));
  fetcher->setDestinationFileURL(URL::fileURLWithPath(home_.path() + "/big.bin"));
  std::optional<Data> resume;
  fetcher->setResumeDataBlock([&](const Data& data) { resume = data; });
  bool called = false;
  fetcher->beginFetchWithCompletionHandler([&](auto, auto) { called = true; });
  // The stop has to wait until bytes have arrived, so that there is a partial download to resume.
  // The task is tested first because the fetcher may have none.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return fetcher->sessionTask() && fetcher->sessionTask()->countOfBytesReceived() > 0; },
      zvtest::kHangSeconds));
  fetcher->stopFetching();
  // The resume data comes some time after the stop, so the loop has to keep running until its
  // block is called. The completion stays silent all the same, as the last check shows.
  EXPECT_TRUE(
      platform::RunLoop::main().runUntil([&] { return resume.has_value(); }, zvtest::kHangSeconds));
  server_.releaseHeldReplies();
  EXPECT_FALSE(called);
}

TEST_F(TBXSessionFetcherTest, MadeSessionsRequireTLS12) {
  server_.on("GET", "/x", Reply::text("ok"));
  auto fetcher = fetcherFor(server_.url("/x"));
  // Starts out empty, so the comparison at the end also fails if the configuration block was never
  // called.
  std::optional<platform::net::SSLProtocol> seen;
  fetcher->setConfigurationBlock(
      [&](TBXSessionFetcher&, platform::net::URLSessionConfiguration& c) {
        seen = c.TLSMinimumSupportedProtocol;
        EXPECT_TRUE(c.HTTPCookieStorage);
      });
  fetch(fetcher);
  EXPECT_EQ(seen, platform::net::SSLProtocol::TLSv12);
}

}  // namespace

TEST_F(TBXSessionFetcherTest, ProgressQueuedBeforeTheCompletionReachesItsBlockFirst) {
  constexpr std::int64_t kSize = 300 * 1024;
  Reply big;
  big.generatedBodySize = kSize;
  server_.on("GET", "/big", big);
  server_.on("POST", "/upload", Reply::text("ok"));
  // A case sets the request and one kind of progress block, and that block passes its running
  // total to the shared `report` function. The same checks then serve all three kinds.
  struct Case {
    const char* name;
    std::function<void(TBXSessionFetcher&, std::function<void(std::int64_t)>)> setUp;
  };
  const std::vector<Case> cases = {
      {"received",
       [&](TBXSessionFetcher& f, auto report) {
         // Replaces the placeholder address the fetcher was made with further down.
         f.setRequest(URLRequest(*URL::fromString(server_.url("/big"))));
         f.setReceivedProgressBlock([report](auto, std::int64_t total) { report(total); });
       }},
      {"download",
       [&](TBXSessionFetcher& f, auto report) {
         f.setRequest(URLRequest(*URL::fromString(server_.url("/big"))));
         f.setDestinationFileURL(URL::fileURLWithPath(home_.path() + "/big.bin"));
         f.setDownloadProgressBlock([report](auto, std::int64_t total, auto) { report(total); });
       }},
      {"sent",
       [&](TBXSessionFetcher& f, auto report) {
         f.setRequest(URLRequest(*URL::fromString(server_.url("/upload"))));
         f.setBodyData(Data::fromString(std::string(kSize, 'x')));
         f.setSendProgressBlock([report](auto, std::int64_t total, auto) { report(total); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback queue is held until the fetch has ended, so that every report is still queued
    // when the completion comes.
    auto callbacks = platform::DispatchQueue::serial("progress-test.callbacks");
    // If an assertion ends the test early, destroying the promise also makes its future ready, so
    // the held queue isn't left waiting for good.
    auto gate = std::make_shared<std::promise<void>>();
    callbacks->async([opened = gate->get_future().share()] { opened.wait(); });
    // The callbacks write this on their own queue while the test reads it on the main thread,
    // hence the mutex. It is shared, so a late callback still finds it alive.
    struct Seen {
      std::mutex mutex;
      std::int64_t lastTotal = 0;
      int reports = 0;
      int reportsAfterCompletion = 0;
      bool completed = false;
    };
    auto seen = std::make_shared<Seen>();
    auto fetcher = fetcherFor(server_.url("/"));
    c.setUp(*fetcher, [seen](std::int64_t total) {
      std::lock_guard lock(seen->mutex);
      ++seen->reports;
      // A report that runs after the completion is counted here, and one such report is enough to
      // fail the check on the order.
      if (seen->completed) ++seen->reportsAfterCompletion;
      seen->lastTotal = total;
    });
    fetcher->setCallbackQueue(callbacks);
    fetcher->beginFetchWithCompletionHandler([seen](auto, auto) {
      std::lock_guard lock(seen->mutex);
      seen->completed = true;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !fetcher->isFetching(); },
                                                   zvtest::kHangSeconds));
    // By now the fetch has ended with its reports and its completion all queued, so opening the
    // gate runs them in the order in which they were queued.
    gate->set_value();
    ASSERT_TRUE(fetcher->waitForCompletionWithTimeout(zvtest::kHangSeconds));
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->completed);
    // Without this check a fetch that reported nothing would pass the check on the order.
    EXPECT_GT(seen->reports, 0);
    // The last total must equal the full size, 300 * 1024 = 307200 bytes, so the final report
    // can't be lost when the fetch ends.
    EXPECT_EQ(seen->lastTotal, kSize);
    EXPECT_EQ(seen->reportsAfterCompletion, 0);
  }
}
