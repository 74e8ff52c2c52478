#include "cli/AppSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "analytics/ANL.h"
#include "analytics/ANLCompressionUtil.h"
#include "analytics/ANLDataStore.h"
#include "app/tracking/ZVAppTracker.h"
#include "cli/CommandFailure.h"
#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikCommand.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/net/UnfinishedTasks.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace {

// The hit lines of a collection request, whatever its form.
std::vector<std::string> hitLines(const zvtest::RecordedRequest& request) {
  std::string body = request.query;
  if (request.method == "POST") {
    auto inflated = ANLCompressionUtil::inflate(platform::Data::fromString(request.body), 1 << 20);
    body = inflated ? inflated->toString() : request.body;
  }
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs commands in process with the real analytics dispatcher against a scripted collector: a
// development server answers the catalogue, the collector records every hit line it took.
class BackgroundSendTest : public testing::Test {
 protected:
  BackgroundSendTest() {
    appHome_ = temp_.path() + "/home";
    zvtest::TempHome::makeMarkedHome(appHome_);
    server_ = zvtest::startDevServer(temp_.path() + "/server");
  }

  // The collector answers each request with `reply`; what it answered 2xx it counts as taken.
  void collect(std::function<zvtest::Reply(const zvtest::RecordedRequest&)> reply) {
    auto handler = [this, reply](const zvtest::RecordedRequest& request) {
      zvtest::Reply answer = reply(request);
      if (answer.status / 100 == 2) {
        std::lock_guard lock(mutex_);
        for (auto& line : hitLines(request)) ++taken_[line];
      }
      return answer;
    };
    collector_.on("*", "/collect", handler);
    collector_.on("*", "/batch", handler);
  }

  int run(const std::string& command, double timeout = 20) {
    std::ostringstream out, err;
    environment_.out = &out;
    environment_.err = &err;
    const std::string url = server_->baseURL();
    int status = runZorvik({"--timeout", std::to_string(timeout), "--home", appHome_, "--server",
                            url, "--gif-server", url, "--push-server", url, "--container-server",
                            url, "--analytics-server", collector_.baseURL(), command},
                           environment_);
    EXPECT_EQ(status, 0) << err.str();
    return status;
  }

  // Hits stored in the app's home, as the store files say.
  std::vector<ANLStoredHit> stored() {
    platform::EnvironmentScope scope;
    scope.setHome(appHome_);
    auto store = ANLDataStore::dataStore();
    auto hits = store->fetchHitsWithLimit(0);
    return hits.value_or(std::vector<ANLStoredHit>{});
  }
  void seed(int count) {
    platform::EnvironmentScope scope;
    scope.setHome(appHome_);
    auto store = ANLDataStore::dataStore();
    for (int i = 0; i < count; ++i) {
      platform::ValueMap parameters{{"&v", "1"},       {"&tid", "TR-1"},
                                    {"&cid", "c"},     {"&t", "event"},
                                    {"&ea", "seeded"}, {"&el", "seed-" + std::to_string(i)}};
      store->addHit({{"parameters", platform::Value(parameters)}});
    }
    EXPECT_TRUE(store->save());
  }

  std::map<std::string, int> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

  zvtest::TempHome temp_;
  std::string appHome_;
  std::unique_ptr<devserver::DevServer> server_;
  zvtest::LoopbackServer collector_;
  CommandEnvironment environment_;
  std::mutex mutex_;
  std::map<std::string, int> taken_;
};

// The oldest batch is refused (500) every time: it steps aside, every other hit arrives once, and
// the refused hits stay stored for later runs.
TEST_F(BackgroundSendTest, ABatchTheCollectorRefusesStepsAsideForTheRest) {
  seed(25);
  collect([](const zvtest::RecordedRequest& request) {
    for (auto& line : hitLines(request))
      if ((line + "&").find("el=seed-0&") != std::string::npos) return zvtest::Reply::text("", 500);
    return zvtest::Reply::text("");
  });
  run("charts");
  run("charts");
  const auto lines = taken();
  std::size_t seeded = 0;
  for (const auto& [line, times] : lines) {
    EXPECT_EQ(times, 1) << line;
    if (line.find("ea=seeded") != std::string::npos) ++seeded;
  }
  EXPECT_EQ(seeded, 5u);
  // Each run's own hits too: its launch, and the device model once per home.
  EXPECT_GE(lines.size(), 5u + 3u);
  EXPECT_EQ(stored().size(), 20u);
}

// A collector that refuses batches still gets every hit, one request each.
TEST_F(BackgroundSendTest, ACollectorRefusingBatchesGetsSingleHits) {
  for (int status : {404, 302, 502}) {
    SCOPED_TRACE(status);
    collector_.clearRequests();
    collect([status](const zvtest::RecordedRequest& request) {
      return zvtest::Reply::text("", request.path == "/batch" ? status : 200);
    });
    run("charts");
    EXPECT_TRUE(stored().empty());
    std::size_t singles = 0;
    for (const auto& request : collector_.requests()) singles += request.path == "/collect";
    // At least the run's launch; nothing is left stored.
    EXPECT_GE(singles, 1u);
  }
}

// A collector that takes the request and never answers costs the run its grace, not its timeout;
// the hits stay stored. The run's time-out lies far past the hang limit, where a watch answers the
// held request: a run that waited for the answer past its grace ends only then, its hits taken.
TEST_F(BackgroundSendTest, ACollectorThatNeverAnswersKeepsTheHitsAndTheRunEndsAfterItsGrace) {
  zvtest::Reply held = zvtest::Reply::text("");
  held.hold = true;
  collect([held](const zvtest::RecordedRequest&) { return held; });
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool answered = false;
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    answered = !changed.wait_for(lock, zvtest::kHangLimit, [&] { return ended; });
    if (answered) collector_.releaseHeldReplies();
  });
  run("charts", 10 * zvtest::kHangSeconds);
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_one();
  watch.join();
  collector_.releaseHeldReplies();
  EXPECT_FALSE(answered) << "the run waited for the collector's answer past its grace";
  EXPECT_FALSE(stored().empty());
}

// A wait for any request that runs out names a failed request of a service on the side (here the
// version lookup) as that service's, not as the failure of what it waited for.
TEST(AppSessionTest, AWaitThatRunsOutNamesAFailureOnTheSideAsSuch) {
  zvtest::TempHome temp;
  auto server = zvtest::startDevServer(temp.path() + "/server");
  const std::string url = server->baseURL();
  std::ostringstream out, err;
  CommandEnvironment environment;
  environment.out = &out;
  environment.err = &err;
  environment.timeoutSeconds = 4;
  // The lookup fails while the second wait runs.
  bool waiting = false;
  bool failed = false;
  environment.whileWaiting = [&waiting, &failed] {
    if (!waiting || std::exchange(failed, true)) return;
    constexpr std::uint64_t kTask = 0x5EED'0001;
    platform::net::taskStarted(kTask, "127.0.0.1:9");
    platform::net::taskEnded(kTask, platform::Error::withDescription("test", 1, "no lookup"));
  };
  SessionOptions options;
  options.home = temp.path() + "/home";
  for (auto* server : {&options.server, &options.gifServer, &options.analyticsServer,
                       &options.containerServer, &options.pushServer, &options.kitServer})
    *server = url;
  options.storeLookup = "http://127.0.0.1:9/lookup";
  AppSession session(options, environment);
  // The launch's own requests have ended first.
  session.waitUntil([] { return platform::net::unfinishedTaskCount() == 0; }, "the launch");
  waiting = true;
  try {
    session.waitUntil([] { return false; }, "sign-in");
    ADD_FAILURE() << "the wait did not run out";
  } catch (const CommandFailure& failure) {
    const std::string text = failure.what();
    EXPECT_EQ(text.find("sign-in: the request to 127.0.0.1:9"), std::string::npos) << text;
    EXPECT_NE(text.find("meanwhile the store's version lookup: the request to 127.0.0.1:9 failed"),
              std::string::npos)
        << text;
  }
}

// A kit's thread may still finish a request after the session: in a process that ends with the
// command, a run that is not verbose keeps the log silent past its session, so nothing lands after
// the command's last line; elsewhere (tests, the demo's sessions) the log is as it was before.
TEST(AppSessionTest, TheLogStaysSilentPastTheSessionOfAProcessThatEndsWithIt) {
  zvtest::TempHome temp;
  auto server = zvtest::startDevServer(temp.path() + "/server");
  for (bool endsWithProcess : {false, true}) {
    SCOPED_TRACE(endsWithProcess ? "ends with the process" : "in a test");
    std::ostringstream out, err;
    CommandEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    environment.endsWithProcess = endsWithProcess;
    SessionOptions options;
    options.home = temp.path() + "/home";
    for (auto* url : {&options.server, &options.gifServer, &options.analyticsServer,
                      &options.containerServer, &options.pushServer, &options.kitServer})
      *url = server->baseURL();
    { AppSession session(options, environment); }
    EXPECT_EQ(platform::Log::writes(platform::LogLevel::Warning), !endsWithProcess);
    platform::Log::setSilenced(false);
  }
}

// A short command starts no usage tracker at its launch: a run that tracks nothing stores no hit,
// and the first hit of a run that does starts the tracker, which tracks the launch first.
TEST(AppSessionTest, AShortCommandsTrackerStartsWithItsFirstHitAndTracksTheLaunchFirst) {
  zvtest::TempHome temp;
  auto server = zvtest::startDevServer(temp.path() + "/server");
  std::ostringstream out, err;
  CommandEnvironment environment;
  environment.out = &out;
  environment.err = &err;
  SessionOptions options;
  options.home = temp.path() + "/home";
  options.server = server->baseURL();
  options.onlyNamedServices = true;
  auto stored = [&] {
    platform::EnvironmentScope scope;
    scope.setHome(options.home);
    std::vector<std::string> actions;
    for (const auto& hit :
         ANLDataStore::dataStore()->fetchHitsWithLimit(0).value_or(std::vector<ANLStoredHit>{})) {
      const platform::Value* action = hit.parameters.find("&ea");
      actions.push_back(action ? action->stringOr("") : "");
    }
    return actions;
  };
  { AppSession session(options, environment); }
  EXPECT_EQ(stored(), std::vector<std::string>{});
  {
    AppSession session(options, environment);
    ZVAppTracker::sendEvent("Tests", "first_hit", std::nullopt);
    ZVAppTracker::sendEvent("Tests", "second_hit", std::nullopt);
  }
  EXPECT_EQ(stored(),
            (std::vector<std::string>{"device_model", "app_launched", "first_hit", "second_hit"}));
}

}  // namespace
