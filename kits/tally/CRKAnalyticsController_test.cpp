#include "kits/tally/CRKAnalyticsController.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "kits/core/CRKUserDefaults.h"
#include "kits/core/DZDLog.h"
#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsGzipFile.h"
#include "kits/tally/CRKEventLogEvent.h"
#include "kits/tally/CRKEventLogFile.h"
#include "kits/tally/CRKTallyEvent.h"
#include "kits/tally/Tally.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionClasses.h"
#include "platform/net/UploadBudget.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/HeldPort.h"
#include "testing/LimitScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

Value settingsWith(std::optional<std::string> url, bool collect = true,
                   platform::ValueMap extra = {}) {
  platform::ValueMap analytics = {{"track_custom_events", true},
                                  {"track_predefined_events", true},
                                  {"max_pending_send_file_count", 100},
                                  {"sampling_rate", 1}};
  if (url) analytics.set("url", *url);
  for (const auto& [key, value] : extra) analytics.set(key, value);
  return Value::map({{"features", Value::map({{"collect_analytics", collect}})},
                     {"analytics", Value(analytics)}});
}

class CRKAnalyticsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::registerURLSessionClasses();
    Dazudi::resetForTesting();
    root_ = home_.path() + "/Library/Caches/analytics";
  }
  void TearDown() override {
    controller_.reset();
    Tally::resetForTesting();
    DZDSetDebugEnabled(false);
    Dazudi::resetForTesting();
  }
  std::shared_ptr<CRKAnalyticsController> start() {
    controller_ = CRKAnalyticsController::make("SESSION", root_, std::nullopt);
    return controller_;
  }
  void settle() {
    controller_->sessionMaintenanceQueue()->sync([] {});
    for (int i = 0; i < 2; ++i) controller_->sessionMaintenanceQueue()->sync([] {});
  }
  platform::OptionalError run(
      void (CRKAnalyticsController::*step)(CRKAnalyticsController::Completion)) {
    auto done = std::make_shared<platform::DispatchSemaphore>();
    auto outcome = std::make_shared<platform::OptionalError>();
    ((*controller_).*step)([done, outcome](platform::OptionalError error) {
      *outcome = error;
      done->signal();
    });
    EXPECT_TRUE(done->wait(20));
    return *outcome;
  }
  // No controller, kit, app or files of an earlier case.
  void startAfresh() {
    controller_.reset();
    Dazudi::resetForTesting();
    platform::Application::resetSharedApplication();
    fs::remove_all(root_);
  }
  // A started controller whose launch's events are packaged, waiting to be sent.
  void packageOneLaunch() {
    ASSERT_TRUE(start());
    controller_->logAppLaunched();
    controller_->setSettings(settingsWith(std::nullopt));
    EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
    EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
    ASSERT_EQ(files("PACKAGED"), std::vector<std::string>{"1.log.zip"});
  }
  // Every log file under the state, relative to it.
  std::vector<std::string> files(const char* state) {
    std::vector<std::string> found;
    fs::path dir = fs::path(root_) / "v1" / state;
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  zvtest::TempHome home_;
  std::string root_;
  std::shared_ptr<CRKAnalyticsController> controller_;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t tab = text.find('\t', at);
    std::size_t keyEnd = text.find_first_of("\t\n", tab + 1);
    keys.push_back(text.substr(tab + 1, keyEnd - tab - 1));
    if (text[keyEnd] == '\n') {
      at = keyEnd + 1;
      continue;
    }
    std::size_t lengthEnd = text.find('\t', keyEnd + 1);
    std::size_t length = std::stoul(text.substr(keyEnd + 1, lengthEnd - keyEnd - 1));
    at = lengthEnd + 1 + length + 1;
  }
  return keys;
}

TEST_F(CRKAnalyticsControllerTest, LaunchEventsReachAnAcceptedUploadAndLeaveNothingBehind) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  ASSERT_TRUE(start());
  controller_->logAppLaunched();
  controller_->logCustomEvent(CRKTallyCustomEvent::make("tap"));
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationDidEnterBackgroundNotification);
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::maintainSessionFragments));
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.lastRequest();
  ASSERT_EQ(request.parts.size(), 2u);
  EXPECT_EQ(request.parts[0].name, "1.log.zip");
  EXPECT_EQ(request.parts[1].name, "2.log.zip");
  auto medium = platform::Compression::gunzip(request.parts[0].content, 1 << 20);
  ASSERT_TRUE(medium);
  EXPECT_EQ(linesOf(medium->toString()),
            (std::vector<std::string>{"metadata", "app_launched", "app_entered_background"}));
  auto low = platform::Compression::gunzip(request.parts[1].content, 1 << 20);
  EXPECT_EQ(linesOf(low->toString()), (std::vector<std::string>{"metadata", "custom"}));
  // Accepted: only the new, open fragment is left, empty.
  EXPECT_TRUE(files("ACTIVE").empty());
  EXPECT_TRUE(files("PACKAGED").empty());
  EXPECT_TRUE(fs::is_directory(controller_->currentSessionFragmentDirectory()));
  EXPECT_TRUE(controller_->lastMaintenanceDate());
}

// Only whole log files are sent: one left without even its metadata line (a full disk), a link
// in a log's place (to a file anywhere), a FIFO and a log larger than any the kit writes go with
// their fragment, unsent and unread.
TEST_F(CRKAnalyticsControllerTest, OnlyWholeLogFilesAreSent) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  ASSERT_TRUE(start());
  controller_->logAppLaunched();
  const std::string fragment = controller_->currentSessionFragmentDirectory();
  std::ofstream(fragment + "/0.log").flush();
  const std::string outside = zvtest::writeFile(home_.path() + "/outside.log", "not an event\n");
  fs::create_symlink(outside, fragment + "/2.log");
  ASSERT_EQ(::mkfifo((fragment + "/3.log").c_str(), 0600), 0);
  zvtest::writeFile(fragment + "/4.log", "");
  ASSERT_EQ(::truncate((fragment + "/4.log").c_str(), 16ll << 30), 0);
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::maintainSessionFragments));
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.lastRequest();
  std::vector<std::string> names;
  for (const auto& part : request.parts) names.push_back(part.name);
  EXPECT_EQ(names, std::vector<std::string>{"1.log.zip"});
  EXPECT_TRUE(files("ACTIVE").empty());
  EXPECT_TRUE(files("PACKAGED").empty());
  EXPECT_EQ(zvtest::readFile(outside), "not an event\n");
}

// A package goes out whole or not at all. One that a packaging on a full disk left half-made (an
// empty gzip file) is not sent, and the next packaging makes it again whole; one without a log,
// with an empty log or with a log that does not decompress is removed with a log line, unsent.
TEST_F(CRKAnalyticsControllerTest, OnlyWholePackagesAreSent) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  zvtest::LogCapture log;
  ASSERT_TRUE(start());
  controller_->logAppLaunched();
  controller_->setSettings(settingsWith(std::nullopt));
  EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
  CRKAnalyticsGzipSetSymbolLookup([](const char* name) -> void* {
    return std::string_view(name) == "deflate" ? nullptr : dlsym(RTLD_DEFAULT, name);
  });
  EXPECT_TRUE(run(&CRKAnalyticsController::packageClosedSessionFragments));
  CRKAnalyticsGzipSetSymbolLookup(nullptr);
  EXPECT_EQ(files("PACKAGED"), std::vector<std::string>{"1.log.zip"});
  const fs::path session = *fs::directory_iterator(fs::path(root_) / "v1" / "PACKAGED");
  struct Case {
    const char* fragment;
    const char* file;  // null: no log at all
    const char* bytes;
  };
  const Case cases[] = {
      {"1700000000000_none", nullptr, ""},
      {"1700000000001_empty", "0.log.zip", ""},
      {"1700000000002_damaged", "1.log.zip", "not gzip at all"},
      {"1700000000003_cut", "2.log.zip", "\x1f\x8b\x08\x00"},
  };
  for (const Case& c : cases) {
    fs::create_directories(session / c.fragment);
    if (c.file) zvtest::writeFile((session / c.fragment / c.file).string(), c.bytes);
  }
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 0u);
  for (const Case& c : cases) {
    EXPECT_FALSE(fs::exists(session / c.fragment)) << c.fragment;
    EXPECT_TRUE(log.contains("Dropping the package " + (session / c.fragment).string()))
        << c.fragment;
  }

  EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.lastRequest();
  ASSERT_EQ(request.parts.size(), 1u);
  auto medium =
      platform::Compression::gunzip(request.parts[0].content, CRKEventLogFile::maximumBytes());
  ASSERT_TRUE(medium);
  EXPECT_EQ(linesOf(medium->toString()), (std::vector<std::string>{"metadata", "app_launched"}));
  EXPECT_TRUE(files("PACKAGED").empty());
}

// An acceptance whose connection is cut after its status line and headers is the service's
// answer: the package is removed, not sent again.
TEST_F(CRKAnalyticsControllerTest, AnAcceptanceCutAfterItsHeadersRemovesThePackage) {
  zvtest::LoopbackServer server;
  zvtest::Reply cut = zvtest::Reply::json("{}", 202);
  cut.dropConnection = true;
  server.on("POST", "/events", cut);
  ASSERT_TRUE(start());
  controller_->logAppLaunched();
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::maintainSessionFragments));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(files("PACKAGED").empty());
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 1u);
}

// The service accepted a package and the launch's maintenance queue stopped right after the answer
// arrived, before it heard of it (as a launch ended then would): the package went as the answer
// arrived, and the next launch sends nothing.
TEST_F(CRKAnalyticsControllerTest, APackageAcceptedBeforeItsLaunchHeardOfItIsNotSentAgain) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}", 202));
  ASSERT_NO_FATAL_FAILURE(packageOneLaunch());

  auto stopped = std::make_shared<platform::DispatchSemaphore>();
  auto resume = std::make_shared<platform::DispatchSemaphore>();
  const auto queue = controller_->sessionMaintenanceQueue();
  platform::net::URLSession::setAnswerSeenHook([queue, stopped, resume] {
    queue->async([stopped, resume] {
      stopped->signal();
      EXPECT_TRUE(resume->wait(zvtest::kHangSeconds));
    });
  });
  controller_->setSettings(settingsWith(server.url("/events")));
  controller_->transmitPackagedSessionFragments([](platform::OptionalError) {});
  ASSERT_TRUE(stopped->wait(zvtest::kHangSeconds));
  platform::net::URLSession::setAnswerSeenHook(nullptr);
  ASSERT_EQ(server.requestCount(), 1u);

  auto ended = std::exchange(controller_, nullptr);
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(files("PACKAGED").empty());
  resume->signal();
  ended->sessionMaintenanceQueue()->sync([] {});
}

// The launch's last upload holds the app's background time until its answer is taken, so that
// the end of the launch waits for it: a package the service takes as the launch ends goes then,
// and is not sent again by the next launch.
TEST_F(CRKAnalyticsControllerTest, TheLastUploadOfALaunchHoldsItsEndUntilItsAnswer) {
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::json("{}", 202);
  held.hold = true;
  server.on("POST", "/events", held);
  ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
  const auto application = platform::Application::sharedApplication();
  const std::size_t before = application->openBackgroundTaskCount();
  controller_->setSettings(settingsWith(server.url("/events")));
  controller_->transmitPackagedSessionFragments([](platform::OptionalError) {});
  ASSERT_TRUE(server.waitForRequests(1, zvtest::kHangSeconds));
  EXPECT_GT(application->openBackgroundTaskCount(), before);
  server.releaseHeldReplies();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return application->openBackgroundTaskCount() == before; }, zvtest::kHangSeconds));
  // Once the launch's end is free to go, the package is gone.
  EXPECT_TRUE(files("PACKAGED").empty());

  controller_.reset();
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 1u);
}

// The end of a run closes the app's background time as soon as nothing holds it. A run of uploads
// holds it from its first upload to its completion, with no gap between an answer and the upload
// that follows: the end finds every package sent, once. Once it is closed no upload starts; the
// packages stay for the next launch.
TEST_F(CRKAnalyticsControllerTest, TheEndOfARunWaitsForEveryUploadOfItsRunAndStartsNoneAfter) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}", 202));
  ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
  controller_->logAppLaunched();
  EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
  EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
  ASSERT_EQ(files("PACKAGED").size(), 2u);
  const auto application = platform::Application::sharedApplication();
  const std::size_t before = application->openBackgroundTaskCount();
  controller_->setSettings(settingsWith(server.url("/events")));
  auto done = std::make_shared<std::atomic<bool>>(false);
  controller_->transmitPackagedSessionFragments([done](platform::OptionalError) { *done = true; });
  const auto giveUp = zvtest::hangDeadline();
  while (!application->closeBackgroundTasks(before) && std::chrono::steady_clock::now() < giveUp)
    platform::RunLoop::main().runUntil([] { return false; }, 0.001);
  EXPECT_TRUE(*done);
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(files("PACKAGED").empty());

  controller_->logAppLaunched();
  EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
  EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
  ASSERT_EQ(files("PACKAGED").size(), 1u);
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(files("PACKAGED").size(), 1u);
  platform::Application::resetSharedApplication();
}

// Answers that keep the package (an error of the service, a refusal that may pass, a redirect
// not followed) keep it whole through the launch and any pruning of settings that name no count,
// and do not hold the end of the run: a next try due after what is left of the end's time is left
// to a later launch as the app goes to the background.
TEST_F(CRKAnalyticsControllerTest, AFailingAnswerKeepsThePackageWithoutHoldingTheEnd) {
  zvtest::FakeClockScope clock;
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> retryAfter;
  };
  const Case cases[] = {
      {"500", 500, std::nullopt},
      {"503 without a wait", 503, std::nullopt},
      {"429 without a wait", 429, std::nullopt},
      {"503 asking the impossible", 503, "soon"},
      {"500 asking 120 s", 500, "120"},
      {"401", 401, std::nullopt},
      {"403", 403, std::nullopt},
      {"404", 404, std::nullopt},
      {"301", 301, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    zvtest::LoopbackServer server;
    zvtest::Reply reply = zvtest::Reply::text("", c.status);
    if (c.retryAfter) reply.headers = {{"Retry-After", *c.retryAfter}};
    if (c.status == 301) reply.headers = {{"Location", server.url("/elsewhere")}};
    server.on("POST", "/events", reply);
    ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
    controller_->setSettings(
        settingsWith(server.url("/events"), true, {{"max_pending_send_file_count", Value()}}));
    const auto application = platform::Application::sharedApplication();
    application->setBackgroundTimeAllowance(10);
    auto done = std::make_shared<std::atomic<bool>>(false);
    controller_->transmitPackagedSessionFragments(
        [done](platform::OptionalError) { *done = true; });
    ASSERT_TRUE(server.waitForRequests(1, zvtest::kHangSeconds));
    application->enterBackground();
    EXPECT_TRUE(
        platform::RunLoop::main().runUntil([&] { return done->load(); }, zvtest::kHangSeconds));
    EXPECT_FALSE(run(&CRKAnalyticsController::pruneSessionFragmentLogFiles));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(files("PACKAGED"), std::vector<std::string>{"1.log.zip"});
  }
  controller_.reset();
  platform::Application::resetSharedApplication();
}

// A wait the service asks for holds every later launch's uploads to it until it ends, and the
// package waits with it.
TEST_F(CRKAnalyticsControllerTest, AWaitTheServiceAsksForHoldsLaterLaunches) {
  zvtest::FakeClockScope clock;
  zvtest::LoopbackServer server;
  zvtest::Reply busy = zvtest::Reply::text("busy", 503);
  busy.headers = {{"Retry-After", "3600"}};
  server.enqueue("POST", "/events", busy);
  server.on("POST", "/events", zvtest::Reply::json("{}", 202));
  ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 1u);

  for (double later : {10.0, 3500.0}) {
    clock.advance(later);
    controller_.reset();
    ASSERT_TRUE(start());
    controller_->setSettings(settingsWith(server.url("/events")));
    EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
    EXPECT_EQ(server.requestCount(), 1u) << later;
    EXPECT_EQ(files("PACKAGED"), std::vector<std::string>{"1.log.zip"});
  }
  clock.advance(100);
  controller_.reset();
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(server.url("/events")));
  EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(files("PACKAGED").empty());
}

// However late the event service answers (each answer drawn from 0 to 10 s late, seeded), a
// launch's uploads end within its share of the command's time, and none begins that could not end
// before the deadline; what a launch has no time for stays packaged. Launch after launch (of drawn
// lengths, some too short for any upload), every package reaches the service once, or is refused
// by it for good once: nothing is lost or sent twice. The clock is the fake one, moved by the
// service as it makes the client wait.
TEST_F(CRKAnalyticsControllerTest, ALateServiceCostsALaunchItsShareAndEachPackageGoesOnce) {
  zvtest::FakeClockScope clock;
  const double uploadTime = 20;  // an event upload's own time-out
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto draw = [&](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    startAfresh();
    std::mutex mutex;
    std::map<std::string, int> received;  // each package's files, as the service got them
    double deadline = 0;
    zvtest::LoopbackServer server;
    server.on("POST", "/events", [&](const zvtest::RecordedRequest& request) {
      std::lock_guard lock(mutex);
      std::string package;
      for (const auto& part : request.parts) package += part.filename + part.content;
      ++received[package];
      EXPECT_LE(platform::Clock::current()->uptime() + uploadTime, deadline);
      const bool refuse = random() % 10 == 0;
      clock.advance(draw(0, 10));
      return zvtest::Reply::json("{}", refuse ? 400 : 202);
    });
    ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
    const int fragments = 3 + static_cast<int>(random() % 10);
    for (int more = 1; more < fragments; ++more) {
      controller_->logAppLaunched();
      EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
      EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
    }
    int launches = 0;
    while (!files("PACKAGED").empty() && launches++ < 60) {
      const double length = random() % 4 == 0 ? draw(0.1, 40) : draw(40, 180);
      const double began = platform::Clock::current()->uptime();
      {
        std::lock_guard lock(mutex);
        deadline = began + length;
      }
      platform::net::UploadBudget::Launch launch(began + length);
      controller_.reset();
      ASSERT_TRUE(start());
      controller_->setSettings(settingsWith(server.url("/events")));
      // Waited for on the steady clock: the service moves the fake one.
      std::promise<platform::OptionalError> passed;
      controller_->transmitPackagedSessionFragments(
          [&passed](platform::OptionalError error) { passed.set_value(error); });
      auto pass = passed.get_future();
      ASSERT_EQ(pass.wait_for(zvtest::kHangLimit), std::future_status::ready);
      EXPECT_FALSE(pass.get());
      EXPECT_LE(platform::Clock::current()->uptime() - began,
                platform::net::UploadBudget::kShare * length);
    }
    EXPECT_TRUE(files("PACKAGED").empty());
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(fragments));
    for (const auto& [package, times] : received) EXPECT_EQ(times, 1);
  }
  controller_.reset();
  platform::Application::resetSharedApplication();
}

TEST_F(CRKAnalyticsControllerTest, FailedUploadsStayPackagedAndPassesDoNotOverlap) {
  // Refused: a transport error, handed over, not retried.
  zvtest::HeldPort refusing;
  const std::string events = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/events";
  ASSERT_NO_FATAL_FAILURE(packageOneLaunch());
  auto noURL = run(&CRKAnalyticsController::transmitPackagedSessionFragments);
  ASSERT_TRUE(noURL);
  EXPECT_EQ(noURL->domain, kCRKAnalyticsControllerErrorDomain);
  EXPECT_EQ(noURL->code, -2);

  controller_->setSettings(settingsWith(events));
  // Two passes at once: the second is refused while the first waits for its answer.
  auto first = std::make_shared<platform::DispatchSemaphore>();
  controller_->transmitPackagedSessionFragments(
      [first](platform::OptionalError) { first->signal(); });
  auto second = run(&CRKAnalyticsController::transmitPackagedSessionFragments);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, -1);
  ASSERT_TRUE(first->wait(20));
  EXPECT_EQ(files("PACKAGED"), std::vector<std::string>{"1.log.zip"});  // not taken: kept
}

TEST_F(CRKAnalyticsControllerTest, BeforeSettingsEverythingIsWrittenAndHighPriorityOwesARun) {
  ASSERT_TRUE(start());
  std::string openFragment = controller_->currentSessionFragmentDirectory();
  controller_->logCustomEvent(CRKTallyCustomEvent::make("tap"));
  controller_->applicationLifecycleEvent(platform::kApplicationDidBecomeActiveNotification);
  settle();
  EXPECT_EQ(controller_->currentSessionFragmentDirectory(), openFragment);  // no run yet
  EXPECT_EQ(files("ACTIVE"), (std::vector<std::string>{"0.log", "2.log"}));
  controller_->setSettings(settingsWith(std::nullopt));
  settle();
  EXPECT_NE(controller_->currentSessionFragmentDirectory(), openFragment);  // the owed run
}

TEST_F(CRKAnalyticsControllerTest, SettingsThatChangeNothingStoredWriteNothing) {
  ASSERT_TRUE(start());
  const std::string stored = CRKUserDefaults::standardUserDefaults()->fileURL();
  auto identity = [&] {
    struct stat info {};
    return ::stat(stored.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  controller_->setSettings(settingsWith(std::nullopt, true, {{"track_view_controllers", true}}));
  settle();
  const auto written = identity();
  ASSERT_NE(written, 0u);
  controller_->setSettings(settingsWith(std::nullopt, true, {{"track_view_controllers", true}}));
  settle();
  EXPECT_EQ(identity(), written);  // the same file: not written again
  controller_->setSettings(settingsWith(std::nullopt, true, {{"track_view_controllers", false}}));
  settle();
  EXPECT_NE(identity(), written);
}

TEST_F(CRKAnalyticsControllerTest, CollectionOffRemovesTheFilesAndRefusesEvents) {
  ASSERT_TRUE(start());
  controller_->logAppLaunched();
  ASSERT_TRUE(fs::exists(root_));
  controller_->setSettings(settingsWith(std::nullopt, false));
  settle();
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(controller_->hasMaintenanceTimer());
  zvtest::LogCapture log;
  controller_->logCustomEvent(CRKTallyCustomEvent::make("tap"));
  EXPECT_TRUE(log.contains("Tally Event tracking is disabled for this application. Ignoring"));
  controller_->logAppLaunched();
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(CRKAnalyticsControllerTest, TheTimerFirstFiresWhatIsLeftOfTheIntervalSinceTheLastRun) {
  zvtest::FakeClockScope time;
  ASSERT_TRUE(start());
  auto defaults = CRKUserDefaults::standardUserDefaults();
  defaults->setObject(Value(time.now().addingTimeInterval(-600)),
                      "vuz.evirazarire.diridivo.rodirazarivurezudov");
  EXPECT_DOUBLE_EQ(controller_->initialMaintenanceDelayWithFlushInterval(3600), 3000);
  EXPECT_DOUBLE_EQ(controller_->initialMaintenanceDelayWithFlushInterval(300), 0);
  defaults->removeObjectForKey("vuz.evirazarire.diridivo.rodirazarivurezudov");
  EXPECT_DOUBLE_EQ(controller_->initialMaintenanceDelayWithFlushInterval(60), 60);
  EXPECT_TRUE(controller_->lastMaintenanceDate());  // stored at once

  controller_->setSettings(settingsWith(std::nullopt, true, {{"flush_interval_secs", 0}}));
  EXPECT_FALSE(controller_->hasMaintenanceTimer());
  controller_->setSettings(settingsWith(std::nullopt, true, {{"flush_interval_secs", 60}}));
  EXPECT_TRUE(controller_->hasMaintenanceTimer());
}

// The kit writes into the home only while the app runs: the app's end stops the timer (after the
// work queued before it), waits for a maintenance run begun before it, and starts none after it;
// a later launch in the same process starts the timer again.
TEST_F(CRKAnalyticsControllerTest, TheAppsEndStopsTheTimerAndWaitsForTheRunItBegan) {
  zvtest::FakeClockScope time;
  platform::Application::resetSharedApplication();
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(std::nullopt, true, {{"flush_interval_secs", 60}}));
  EXPECT_TRUE(controller_->hasMaintenanceTimer());

  // A run begun before the end holds it until the run's last step.
  auto application = platform::Application::sharedApplication();
  const std::size_t before = application->openBackgroundTaskCount();
  auto gate = std::make_shared<platform::DispatchSemaphore>();
  controller_->sessionMaintenanceQueue()->async([gate] { gate->wait(20); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  controller_->maintainSessionFragments([done](platform::OptionalError) { *done = true; });
  EXPECT_FALSE(application->closeBackgroundTasks(before));
  gate->signal();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return application->closeBackgroundTasks(before); }, zvtest::kHangSeconds));
  EXPECT_TRUE(*done);
  application->terminate();
  EXPECT_FALSE(controller_->hasMaintenanceTimer());

  // After the end, a run starts nothing: no fragment is opened or packaged.
  controller_->logAppLaunched();
  const std::string fragment = controller_->currentSessionFragmentDirectory();
  const auto packaged = files("PACKAGED");
  EXPECT_FALSE(run(&CRKAnalyticsController::maintainSessionFragments));
  EXPECT_EQ(controller_->currentSessionFragmentDirectory(), fragment);
  EXPECT_EQ(files("PACKAGED"), packaged);

  platform::Application::resetSharedApplication();
  platform::Application::sharedApplication()->becomeActive();
  EXPECT_TRUE(controller_->hasMaintenanceTimer());
  platform::Application::resetSharedApplication();
}

// The service's numbers steer how often the kit writes and sends: each is brought into a sane
// range, and an endpoint no real service has is not taken.
TEST_F(CRKAnalyticsControllerTest, AbsurdSettingsAreBroughtIntoRange) {
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    platform::ValueMap analytics;
    std::uint32_t flushInterval, maxBytesPerFile, maxPendingFiles;
    bool url;
  };
  const std::string url = "https://collect.example/events";
  const Case cases[] = {
      {"the service's own",
       {{"flush_interval_secs", 60},
        {"max_byte_size_per_file", 8000},
        {"max_pending_send_file_count", 100},
        {"url", url}},
       60,
       8000,
       100,
       true},
      {"too small",
       {{"flush_interval_secs", 1},
        {"max_byte_size_per_file", 1},
        {"max_pending_send_file_count", 1},
        {"url", url}},
       10,
       4096,
       1,
       true},
      {"fractions and negatives",
       {{"flush_interval_secs", 0.001},
        {"max_byte_size_per_file", -5},
        {"max_pending_send_file_count", 0},
        {"url", url}},
       0,
       0,
       100,
       true},
      {"too large",
       {{"flush_interval_secs", 1e12},
        {"max_byte_size_per_file", std::int64_t{1} << 40},
        {"max_pending_send_file_count", std::int64_t{1} << 33},
        {"url", url + "?" + std::string(4096, 'a')}},
       86400,
       8 << 20,
       100,
       false},
      // The count of waiting files decides what pruning deletes: one the settings do not give in
      // its range is the kit's own, never a count that deletes what waits.
      {"no count", {{"url", url}}, 0, 0, 100, true},
      {"a negative count", {{"max_pending_send_file_count", -3}}, 0, 0, 100, false},
      {"a count as text", {{"max_pending_send_file_count", "12"}}, 0, 0, 100, false},
      {"a count as a flag", {{"max_pending_send_file_count", true}}, 0, 0, 100, false},
      {"the largest count", {{"max_pending_send_file_count", 10000}}, 0, 0, 10000, false},
  };
  for (const Case& c : cases) {
    controller_->setSettings(settingsWith(std::nullopt, true, c.analytics));
    settle();
    const auto taken = controller_->settings();
    EXPECT_EQ(taken.flushIntervalSecs, c.flushInterval) << c.name;
    EXPECT_EQ(taken.maxByteSizePerFile, c.maxBytesPerFile) << c.name;
    EXPECT_EQ(taken.maxPendingSendFileCount, c.maxPendingFiles) << c.name;
    EXPECT_EQ(taken.url.has_value(), c.url) << c.name;
  }
}

TEST_F(CRKAnalyticsControllerTest, PruningTakesLowPriorityAndOldestFirst) {
  auto groups = CRKAnalyticsController::mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(
      {"/r/b/2.log", "/r/a/0.log.zip", "/r/a/2.log.zip", "/r/a/notes.log"});
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{
                        {"/r/a/0.log.zip"}, {}, {"/r/a/2.log.zip", "/r/b/2.log"}}));

  ASSERT_TRUE(start());
  std::string packaged = root_ + "/v1/PACKAGED/1_S/";
  for (const char* path :
       {"1_A/0.log.zip", "1_A/2.log.zip", "2_B/1.log.zip", "2_B/2.log.zip", "3_C/odd.log"}) {
    fs::create_directories(fs::path(packaged + path).parent_path());
    std::ofstream(packaged + path) << "x";
  }
  controller_->setSettings(settingsWith(std::nullopt, true, {{"max_pending_send_file_count", 3}}));
  EXPECT_FALSE(run(&CRKAnalyticsController::pruneSessionFragmentLogFiles));
  EXPECT_EQ(files("PACKAGED"), (std::vector<std::string>{"0.log.zip", "1.log.zip", "odd.log"}));
  // The open fragment's files neither count nor go, even with one file allowed.
  const std::string open = controller_->currentSessionFragmentDirectory() + "/2.log";
  std::ofstream(open) << "x";
  std::ofstream(packaged + "3_C/odd2.log") << "x";
  controller_->setSettings(settingsWith(std::nullopt, true, {{"max_pending_send_file_count", 1}}));
  auto stuck = run(&CRKAnalyticsController::pruneSessionFragmentLogFiles);
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->code, -3);  // only files of no priority are left
  EXPECT_EQ(files("PACKAGED"), (std::vector<std::string>{"odd.log", "odd2.log"}));
  EXPECT_TRUE(fs::exists(open));
  fs::remove(packaged + "3_C/odd.log");
  EXPECT_FALSE(run(&CRKAnalyticsController::pruneSessionFragmentLogFiles));
  EXPECT_TRUE(fs::exists(open));
}

TEST_F(CRKAnalyticsControllerTest, APreviousCrashIsWrittenIntoThePreviousSession) {
  ASSERT_TRUE(start());  // stores this launch as the previous one of the next
  controller_.reset();
  Dazudi::resetForTesting();
  controller_ = CRKAnalyticsController::make("NEXT", root_, std::nullopt);
  ASSERT_TRUE(controller_);
  controller_->logPreviousSessionCrashedOnDate(platform::Date::fromUnix(1700000123.9));
  settle();
  std::vector<std::string> crashLines;
  for (const auto& entry : fs::recursive_directory_iterator(root_ + "/v1/ACTIVE")) {
    std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find("_SESSION/1700000123000_") != std::string::npos) {
      std::ifstream in(path);
      crashLines = linesOf(std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  EXPECT_EQ(crashLines, (std::vector<std::string>{"metadata", "app_crashed"}));

  // Without a stored previous session nothing is written.
  CRKUserDefaults::standardUserDefaults()->removeAllObjects();
  controller_.reset();
  Dazudi::resetForTesting();
  fs::remove_all(root_);
  controller_ = CRKAnalyticsController::make("THIRD", root_, std::nullopt);
  controller_->logPreviousSessionCrashedOnDate(platform::Date::fromUnix(1700000123));
  settle();
  EXPECT_TRUE(files("ACTIVE").empty());
}

// The size of the open fragment's log file of a priority (0 when it has none).
std::uintmax_t tallyLogFileSize(const CRKAnalyticsController& controller, int priority) {
  std::error_code error;
  auto size = fs::file_size(
      fs::path(controller.currentSessionFragmentDirectory()) / (std::to_string(priority) + ".log"),
      error);
  return error ? 0 : size;
}

TEST_F(CRKAnalyticsControllerTest, AFileOverTheSizeLimitStartsANewFragment) {
  // Launch events (priority 1) are written before the call returns, each line as long as the
  // last: two give the metadata's and one event's share of the file.
  auto restart = [this](std::int64_t limit) {
    controller_.reset();
    Dazudi::resetForTesting();
    fs::remove_all(root_);
    ASSERT_TRUE(start());
    controller_->setSettings(settingsWith(std::nullopt, true, {{"max_byte_size_per_file", limit}}));
    settle();
  };
  restart(1 << 20);
  controller_->logAppLaunched();
  const auto one = tallyLogFileSize(*controller_, 1);
  controller_->logAppLaunched();
  const auto two = tallyLogFileSize(*controller_, 1);
  ASSERT_GT(one, 0u);
  ASSERT_GT(two, one);
  // Enough events that the file outgrows the smallest limit taken (4 KiB); `full` is the file
  // after all of them.
  const auto per = two - one;
  const int events = static_cast<int>((4096 - one) / per) + 2;
  const auto full = static_cast<std::int64_t>(one + static_cast<std::uint64_t>(events - 1) * per);

  struct Case {
    std::int64_t limit;
    int events;
    bool newFragment;
  };
  // The case that starts a new fragment comes last: its maintenance may still run when the
  // test ends.
  const Case cases[] = {{0, events, false},
                        // An absurd limit is raised to the smallest one taken.
                        {1, 2, false},
                        {full, events, false},
                        {full - 1, events, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    restart(c.limit);
    const std::string open = controller_->currentSessionFragmentDirectory();
    for (int i = 0; i < c.events; ++i) controller_->logAppLaunched();
    settle();
    EXPECT_EQ(controller_->currentSessionFragmentDirectory() != open, c.newFragment);
  }
}

TEST_F(CRKAnalyticsControllerTest, EventsBetweenCollectionBackOnAndTheNextFragmentAreLost) {
  DZDSetDebugEnabled(true);
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(std::nullopt, false));
  controller_->setSettings(settingsWith(std::nullopt, true));
  settle();
  {
    zvtest::LogCapture log;
    controller_->logAppLaunched();  // priority 1: written before the call returns
    EXPECT_TRUE(log.contains("[Vovudivirez:Tally] Unable to create a new log file for priority 1"));
  }
  EXPECT_FALSE(run(&CRKAnalyticsController::openNewSessionFragment));
  zvtest::LogCapture log;
  controller_->logAppLaunched();
  EXPECT_FALSE(log.contains("Unable to create a new log file"));
  EXPECT_EQ(files("ACTIVE"), std::vector<std::string>{"1.log"});
}

TEST_F(CRKAnalyticsControllerTest, AnAppExtensionGetsNoControllerAndAMalformedEntryIsNoExtension) {
  DZDSetDebugEnabled(true);
  struct Case {
    Value extension;
    bool runs;
    const char* message;
  };
  const Case cases[] = {
      {Value(), true, nullptr},
      {Value::map({{"NSExtensionPointIdentifier", "com.example.share"}}), false, nullptr},
      {Value("share"), true,
       "[Vovudivirez:Tally] Error: NSExtension Info.plist entry is mal-formed"},
      {Value::map({{"NSExtensionPointIdentifier", 7}}), true,
       "[Vovudivirez:Tally] Error: NSExtensionPointIdentifier Info.plist entry is mal-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension.description());
    Tally::resetForTesting();
    Dazudi::resetForTesting();
    platform::EnvironmentScope environment;
    Value info = platform::Bundle::mainBundle()->infoDictionary();
    if (!c.extension.isNull()) info.set("NSExtension", c.extension);
    environment.setBundle(platform::Bundle::withInfo(info));
    zvtest::LogCapture log;
    Tally::sharedInstance()->startWithBetaToken(std::nullopt);
    EXPECT_EQ(Tally::sharedInstance()->analyticsController() != nullptr, c.runs);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message));
    }
    Tally::resetForTesting();
  }
}

TEST_F(CRKAnalyticsControllerTest, ASecondStartChangesNothing) {
  auto tally = Tally::sharedInstance();
  tally->startWithBetaToken(std::nullopt);
  auto controller = tally->analyticsController();
  ASSERT_TRUE(controller);
  tally->startWithBetaToken(std::string("BETA"));
  tally->initializeIfNeeded();
  EXPECT_EQ(tally->analyticsController(), controller);
  Tally::resetForTesting();
}

// Each limit of the tally kit is read where it applies: set small through a scope, a fixture of
// that size is taken and one a byte larger is refused.
TEST_F(CRKAnalyticsControllerTest, EachLimitInForceIsTheOneApplied) {
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  ASSERT_TRUE(start());
  controller_->setSettings(settingsWith(server.url("/events")));
  constexpr std::uint64_t kLimit = 1000;
  int made = 0;
  auto fresh = [&](const std::string& folder) {
    return folder + "/" + std::to_string(1700000000000 + ++made);
  };
  // Whether a log takes these bytes written whole; whether one found this large is kept and read.
  auto written = [&](std::uint64_t size) {
    auto file =
        CRKEventLogEventFile::open(zvtest::writeFile(fresh(home_.path() + "/logs") + ".log", ""));
    return file && !file->appendData(platform::Data::fromString(std::string(size, 'x')));
  };
  auto found = [&](std::uint64_t size) {
    const std::string path =
        zvtest::writeFile(fresh(home_.path() + "/logs") + ".log", std::string(size, 'x'));
    auto file = CRKEventLogEventFile::open(path);
    return file && file->fileSize() == size && file->readFromFile().ok() &&
           !fs::exists(path + ".corrupt");
  };
  // Whether a fragment of the state holding one file of these bytes is packaged (when active)
  // and sent.
  auto sent = [&](const char* state, const char* name, const std::string& bytes) {
    zvtest::writeFile(fresh(root_ + "/v1/" + state + "/OTHER") + "/" + name, bytes);
    const std::size_t before = server.requestCount();
    EXPECT_FALSE(run(&CRKAnalyticsController::packageClosedSessionFragments));
    EXPECT_FALSE(run(&CRKAnalyticsController::transmitPackagedSessionFragments));
    return server.requestCount() > before;
  };
  struct Case {
    const char* name;
    zvtest::LimitField field;
    std::function<bool(std::uint64_t size)> accepts;
  };
  auto eventLogBytes = [](platform::Limits& l) -> std::uint64_t& { return l.files.eventLogBytes; };
  const Case cases[] = {
      {"an event log written", eventLogBytes, written},
      {"an event log found", eventLogBytes, found},
      {"an event log packaged", eventLogBytes,
       [&](std::uint64_t size) { return sent("ACTIVE", "1.log", std::string(size, 'x')); }},
      {"a packaged log's contents", eventLogBytes,
       [&](std::uint64_t size) {
         return sent("PACKAGED", "1.log.zip",
                     platform::Compression::gzip(std::string(size, 'x'))->toString());
       }},
      {"a packaged log",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.packagedLogBytes; },
       [&](std::uint64_t size) { return sent("PACKAGED", "1.log", std::string(size, 'x')); }},
      {"the upload address the settings name",
       [](platform::Limits& l) -> std::uint64_t& { return l.texts.kitURLBytes; },
       [&](std::uint64_t size) {
         const std::string url = server.url("/events?");
         controller_->setSettings(settingsWith(url + std::string(size - url.size(), 'a')));
         settle();
         return controller_->settings().url.has_value();
       }},
  };
  for (const Case& c : cases) {
    zvtest::LimitScope limit(c.field, kLimit);
    EXPECT_TRUE(c.accepts(kLimit)) << c.name;
    EXPECT_FALSE(c.accepts(kLimit + 1)) << c.name;
  }
}

// A log never grows past the limit its reader takes, and one found larger is set aside unread.
TEST(CRKEventLogFileTest, ALogIsNeitherWrittenNorReadPastItsLimit) {
  zvtest::TempHome home;
  const std::string path = home.path() + "/logs/1.log";
  zvtest::writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), 16ll << 30), 0);
  auto file = CRKEventLogEventFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->fileSize(), 0u);
  EXPECT_EQ(fs::file_size(path + ".corrupt"), 16ull << 30);
  file.reset();
  const std::uint64_t maximum = CRKEventLogFile::maximumBytes();
  ASSERT_EQ(::truncate(path.c_str(), maximum - 3), 0);
  file = CRKEventLogEventFile::open(path);
  ASSERT_TRUE(file);
  auto refused = file->appendData(platform::Data::fromString("four"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EFBIG);
  EXPECT_FALSE(file->appendData(platform::Data::fromString("abc")));
  EXPECT_EQ(fs::file_size(path), maximum);
  auto read = file->readFromFile();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), maximum);
}

}  // namespace
