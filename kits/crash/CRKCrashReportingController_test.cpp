// Each launch's crash reporting: the report of this launch and what becomes of earlier ones.
#include "kits/crash/CRKCrashReportingController.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "kits/core/DZDLog.h"
#include "kits/core/Dazudi.h"
#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/CRKPackageReportOperation.h"
#include "kits/crash/recorder/CRKMachException.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "kits/crash/recorder/CRKUserLogging.h"
#include "platform/app/Application.h"
#include "platform/app/ClassRegistry.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/net/BackgroundTaskStore.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionClasses.h"
#include "platform/net/UploadBudget.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LimitScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"

namespace {

using platform::Value;

const char* kControllerReportsPath = "/sdk-api/v1/platforms/ios/apps/test.app/reports";

class ControllerDelegate : public CRKCrashReportingControllerDelegate {
 public:
  bool reportingControllerCanUseBackgroundSessions(CRKCrashReportingController&) override {
    return background;
  }
  bool reportingControllerMustInformDelegateOfReports(CRKCrashReportingController&) override {
    return mustInform;
  }
  void reportingControllerDidDetectReportForLastExecution(
      CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& report,
      std::function<void(bool)> completion) override {
    asked.push_back(report->identifier());
    if (decision) return completion(*decision);
    held.push_back(std::move(completion));
  }
  bool reportingControllerEnsureDeliveryOfUnixSignal(CRKCrashReportingController&,
                                                     int signal) override {
    return signal == keptSignal;
  }
  std::optional<std::string> APIKeyForCrashReportingController(
      CRKCrashReportingController&) override {
    return "key";
  }
  std::shared_ptr<CRKSettings> settingsForCrashReportingController(
      CRKCrashReportingController&) override {
    return std::make_shared<CRKSettings>(settings);
  }

  bool background = true;
  bool mustInform = false;
  std::optional<bool> decision = true;
  int keptSignal = 0;
  std::optional<Value> settings;
  std::vector<std::string> asked;
  std::vector<std::function<void(bool)>> held;
};

class CRKCrashReportingControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::registerURLSessionClasses();
    platform::ui::AlertView::registerClass();
    CRKProcessSetDebuggerAttachedForTesting(1);
    Dazudi::resetForTesting();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}"));
  }
  void TearDown() override {
    controller_.reset();
    Dazudi::resetForTesting();
    platform::ClassRegistry::shared().remove("UIAlertView");
    CRKProcessSetDebuggerAttachedForTesting(-1);
  }
  void useApp(platform::ValueMap configuration = {}, platform::ValueMap info = {}) {
    configuration.set("ReportsEndpoint", server_.baseURL());
    info.set("Vovudivirez", Value(configuration));
    app_.emplace(info);
    files_ = std::make_shared<CRKFileManager>();
  }
  // An earlier launch's report left in "active".
  std::string earlierReport(const std::string& name,
                            std::initializer_list<std::string> records = {"signal.crkrecord"}) {
    const std::string directory = files_->activePath() + "/" + name;
    crkkit::writeReport(directory, name, records);
    return directory;
  }
  // A new home whose kit service accepts every report, with a new delegate.
  void freshHome() {
    server_.clearRequests();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}", 202));
    useApp();
    delegate_ = std::make_shared<ControllerDelegate>();
    ASSERT_TRUE(files_->prepareForNewLaunch());
  }
  void leaveLaunchMarker() { (void)zvtest::writeFile(files_->launchMarkerPath(), ""); }
  bool start() {
    controller_ = CRKCrashReportingController::make(files_, delegate_);
    return controller_->startWithProfilingMark(0, std::nullopt);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      controller_->operationQueue()->waitUntilAllOperationsAreFinished();
      platform::RunLoop::main().drain();
    }
  }
  std::vector<std::string> activeNames() {
    std::vector<std::string> names;
    for (const auto& path : files_->activePathContents())
      names.push_back(CRKLastPathComponent(path));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string current() { return controller_->currentReport()->directoryName(); }
  std::size_t sdkLogCount(const std::string& text) {
    std::ifstream in(controller_->currentReport()->pathForContentFile("sdk.log"));
    const std::string log(std::istreambuf_iterator<char>(in), {});
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  bool waitForRequests(std::size_t count) {
    return platform::RunLoop::main().runUntil([&] { return server_.requestCount() >= count; },
                                              zvtest::kHangSeconds);
  }
  zvtest::LoopbackServer server_;
  std::optional<crkkit::AppScope> app_;
  std::shared_ptr<CRKFileManager> files_;
  std::shared_ptr<ControllerDelegate> delegate_ = std::make_shared<ControllerDelegate>();
  std::shared_ptr<CRKCrashReportingController> controller_;
  zvtest::LogCapture log_;
};

TEST_F(CRKCrashReportingControllerTest, AfterALaunchThatDiedEarlyItsReportIsSentDuringStart) {
  struct Case {
    const char* name;
    platform::ValueMap configuration;
    bool background;
    // Sent and answered within start (whether the client has background sessions or not: the
    // outcome is handled before the launch goes on), else it waits for the delegate.
    bool sentInStart;
  };
  const Case cases[] = {
      {"urgent, background session", {}, true, true},
      {"urgent, synchronous", {}, false, true},
      {"urgent reports off", {{"UrgentReports", false}}, true, false},
  };
  for (const Case& c : cases) {
    server_.clearRequests();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}"));
    useApp(c.configuration);
    delegate_ = std::make_shared<ControllerDelegate>();
    delegate_->decision.reset();
    delegate_->background = c.background;
    ASSERT_TRUE(files_->prepareForNewLaunch());
    earlierReport("died");
    leaveLaunchMarker();
    EXPECT_TRUE(start()) << c.name;
    EXPECT_EQ(server_.requestCount(), c.sentInStart ? 1u : 0u) << c.name;
    EXPECT_EQ(delegate_->asked.size(), c.sentInStart ? 0u : 1u) << c.name;
    if (c.sentInStart) {
      EXPECT_TRUE(files_->preparedPathContents().empty()) << c.name;
    } else {
      delegate_->held.front()(true);
      EXPECT_TRUE(waitForRequests(1)) << c.name;
    }
    // Accepted: the package is removed.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return files_->preparedPathContents().empty(); }, zvtest::kHangSeconds))
        << c.name;
    settle();
    EXPECT_EQ(server_.requestCount(), 1u) << c.name;
    EXPECT_EQ(activeNames(), std::vector<std::string>{current()}) << c.name;
    // This launch reached its first main-queue turn: the marker is gone.
    EXPECT_FALSE(files_->fileExistsAtPath(files_->launchMarkerPath())) << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

TEST_F(CRKCrashReportingControllerTest, AnUploadALaunchLeftUnfinishedIsSentOnceByTheNextLaunch) {
  // The first upload is held (its launch ends meanwhile) and reported through a pipe; later
  // ones are accepted.
  int arrived[2];
  ASSERT_EQ(::pipe(arrived), 0);
  std::atomic<int> uploads{0};
  server_.on("POST", kControllerReportsPath, [&](const zvtest::RecordedRequest&) {
    zvtest::Reply reply = zvtest::Reply::json("{}", 202);
    if (uploads++ == 0) {
      reply.hold = true;
      const char byte = 1;
      EXPECT_EQ(::write(arrived[1], &byte, 1), 1);
    }
    return reply;
  });
  useApp();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  const std::string directory = earlierReport("unfinished");
  // A launch sends the report through its background session and ends while the upload is on
  // its way.
  const auto launchThatEnds = [&] {
    auto launch = CRKCrashReportingController::make(files_, delegate_);
    launch->reportsController()->prepareAndSubmitReport(
        CRKInternalReport::reportWithPath(directory), false, true);
    pollfd wait{arrived[0], POLLIN, 0};
    ::_exit(::poll(&wait, 1, 10000) == 1 ? 0 : 1);
  };
  EXPECT_EXIT(launchThatEnds(), ::testing::ExitedWithCode(0), "");
  ::close(arrived[0]);
  ::close(arrived[1]);
  ASSERT_EQ(files_->preparedPathContents().size(), 1u);

  // The next launch's session sends it again; the launch's look at "prepared" finds that upload
  // on its way, or already ended (its package removed as the answer came, before or after the
  // launch offered it), and starts no other.
  // Once the session has run what the ended launch left, the system's handler for background
  // events is called on the main queue.
  DZDSetDebugEnabled(true);
  controller_ = CRKCrashReportingController::make(files_, delegate_);
  int eventsHandled = 0;
  controller_->networkClient()->setBackgroundCompletionHandler([&] {
    EXPECT_TRUE(platform::RunLoop::isMainThread());
    ++eventsHandled;
  });
  ASSERT_TRUE(controller_->startWithProfilingMark(0, std::nullopt));
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return files_->preparedPathContents().empty() && eventsHandled == 1; },
      zvtest::kHangSeconds));
  settle();
  DZDSetDebugEnabled(false);
  EXPECT_TRUE(log_.contains("A task currently exists for this upload, skipping") ||
              log_.contains("The upload of this package has ended, skipping") ||
              log_.contains("Already-submitted report being ignored"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].bodySHA256, requests[0].bodySHA256);
  ASSERT_TRUE(requests[1].part("report_id"));
  EXPECT_EQ(requests[1].part("report_id")->content, "unfinished");
}

// The service accepted an upload as its launch was ended: the session had recorded the answer and
// the kit had not heard it yet. The next launch hears the recorded answer, removes the package
// once and sends nothing, however many records of other uploads (unreadable here) were left
// after it.
TEST_F(CRKCrashReportingControllerTest, AnUploadAcceptedAsItsLaunchEndedIsNotSentAgain) {
  struct Case {
    const char* name;
    std::size_t leftAfter;
  };
  const Case cases[] = {{"alone", 0}, {"before 10,000 other records", 10'000}};
  for (const Case& c : cases) {
    server_.clearRequests();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}", 202));
    useApp();
    ASSERT_TRUE(files_->prepareForNewLaunch());
    const std::string directory = earlierReport("accepted");
    const auto launchThatEnds = [&] {
      platform::net::BackgroundTaskStore::setOutcomeRecordedHook(
          [](const std::string&) { ::_exit(0); });
      auto launch = CRKCrashReportingController::make(files_, delegate_);
      launch->reportsController()->prepareAndSubmitReport(
          CRKInternalReport::reportWithPath(directory), false, true);
      int never[2];
      EXPECT_EQ(::pipe(never), 0);
      pollfd wait{never[0], POLLIN, 0};
      ::_exit(::poll(&wait, 1, 20000) == 1 ? 2 : 1);
    };
    EXPECT_EXIT(launchThatEnds(), ::testing::ExitedWithCode(0), "") << c.name;
    ASSERT_EQ(server_.requestCount(), 1u) << c.name;
    ASSERT_EQ(files_->preparedPathContents().size(), 1u) << c.name;
    const std::string records =
        platform::net::BackgroundTaskStore::folder(kCRKBackgroundSessionIdentifier);
    for (std::size_t i = 0; i < c.leftAfter; ++i)
      (void)zvtest::writeFile(records + "/left-" + std::to_string(i) + ".task", "{}");

    DZDSetDebugEnabled(true);
    controller_ = CRKCrashReportingController::make(files_, delegate_);
    int eventsHandled = 0;
    controller_->networkClient()->setBackgroundCompletionHandler([&] { ++eventsHandled; });
    ASSERT_TRUE(controller_->startWithProfilingMark(0, std::nullopt)) << c.name;
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return files_->preparedPathContents().empty() && eventsHandled == 1; },
        zvtest::kHangSeconds))
        << c.name;
    settle();
    DZDSetDebugEnabled(false);
    EXPECT_EQ(server_.requestCount(), 1u) << c.name;
    EXPECT_EQ(log_.count("completed submission of"), 1u) << c.name;
    EXPECT_EQ(log_.count("report submission successful"), 1u) << c.name;
    EXPECT_FALSE(log_.contains("failed to submit report")) << c.name;
    // The records the start dropped are removed in the background; the home goes only after.
    const std::string parent = std::filesystem::path(records).parent_path().string();
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(parent))
            if (entry.path().filename().string().find(".dropped-") != std::string::npos)
              return false;
          return true;
        },
        zvtest::kHangSeconds))
        << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
    log_.clear();
  }
}

// The service accepted an upload while the work queue was busy (packaging other reports, say), and
// the launch was ended by SIGTERM right after the answer arrived, before the queue reached it: the
// package went as the answer arrived, so the next launch sends nothing, whichever way it was sent.
TEST_F(CRKCrashReportingControllerTest, AnUploadAcceptedBehindABusyWorkQueueIsNotSentAgain) {
  struct Case {
    const char* name;
    bool background;
    bool urgent;
  };
  const Case cases[] = {
      {"through the background session", true, false},
      {"through an ordinary session", false, false},
      {"sent synchronously as urgent", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    delegate_->background = c.background;
    const std::string directory = earlierReport("accepted");
    const auto launchThatEnds = [&] {
      // Sent to the process, as a signal from outside is: it ends the process once the answer
      // it came in is recorded.
      platform::net::URLSession::setAnswerSeenHook([] { ::kill(::getpid(), SIGTERM); });
      auto launch = CRKCrashReportingController::make(files_, delegate_);
      int never[2];
      EXPECT_EQ(::pipe(never), 0);
      launch->operationQueue()->addOperation([&] {
        pollfd wait{never[0], POLLIN, 0};
        (void)::poll(&wait, 1, -1);
      });
      launch->reportsController()->prepareAndSubmitReport(
          CRKInternalReport::reportWithPath(directory), c.urgent, true);
      pollfd wait{never[0], POLLIN, 0};
      ::_exit(::poll(&wait, 1, zvtest::kHangSeconds * 1000) == 1 ? 2 : 1);
    };
    EXPECT_EXIT(launchThatEnds(), ::testing::KilledBySignal(SIGTERM), "");
    ASSERT_EQ(server_.requestCount(), 1u);

    // A package left behind would be sent now, and gone once accepted.
    ASSERT_TRUE(start());
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
          return files_->preparedPathContents().empty() &&
                 controller_->networkClient()->inFlightCount() == 0;
        },
        zvtest::kHangSeconds));
    settle();
    EXPECT_EQ(server_.requestCount(), 1u);
    EXPECT_FALSE(log_.contains("Failed to remove file"));
    controller_.reset();
    Dazudi::resetForTesting();
    log_.clear();
  }
}

// A launch as a host runs one: in a process of its own that ends once the app's background time
// is no longer held (the kit holds it while it packages and sends its share and hears the
// answers), cutting short whatever else runs.
void runLaunchThatEnds(const std::shared_ptr<CRKFileManager>& files,
                       const std::shared_ptr<ControllerDelegate>& delegate) {
  EXPECT_EXIT(
      {
        // The process's own app: no background time an earlier test's app held.
        platform::Application::resetSharedApplication();
        auto launch = CRKCrashReportingController::make(files, delegate);
        if (!launch->startWithProfilingMark(0, std::nullopt)) ::_exit(1);
        auto application = platform::Application::sharedApplication();
        const bool ended = platform::RunLoop::main().runUntil(
            [&] { return application->openBackgroundTaskCount() == 0; }, 120);
        ::_exit(ended ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A backlog of reports of earlier launches, per class of answer: each launch packages and sends
// at most its share, every report is accepted exactly once, none left, within as many launches as
// the shares need (more when the service is not ready for some launches first, or refusals come
// first). A refused package is sent once, kept aside and never counted again; a service that is
// not ready (a wrong key, path or permission, a redirect, a rate limit) loses nothing; an
// acceptance without a body or a content type is heard once.
TEST_F(CRKCrashReportingControllerTest, ABacklogIsSentOnceEachWithinItsShareOfLaunches) {
  struct Case {
    const char* name;
    std::size_t reports;
    // Reports the service refuses with `status`, besides the others.
    std::size_t refused = 0;
    int status = 0;
    // Every upload of the first launches is answered so.
    int notReady = 0;
    std::size_t notReadyLaunches = 0;
    zvtest::Reply accept = zvtest::Reply::json("{}", 202);
  };
  const std::size_t perLaunch = platform::Limits::current().crashReports.perLaunch;
  zvtest::Reply bare;
  bare.status = 200;
  bare.contentType = "";
  zvtest::Reply noContent = bare;
  noContent.status = 204;
  zvtest::Reply tight = zvtest::Reply::json("{}", 201);
  tight.contentType = "application/json;charset=utf-8";
  const Case cases[] = {
      {"three", 3},
      {"one over a launch's share", perLaunch + 1},
      {"a thousand", 1000},
      {"a share refused as too large", 100, perLaunch, 413},
      {"a share refused as malformed", 100, perLaunch, 400},
      {"401 for three launches", 150, 0, 0, 401, 3},
      {"403 for three launches", 150, 0, 0, 403, 3},
      {"404 for two launches", 150, 0, 0, 404, 2},
      {"420 for a launch", 100, 0, 0, 420, 1},
      {"301 for a launch", 100, 0, 0, 301, 1},
      {"302 for two launches", 150, 0, 0, 302, 2},
      {"303 for a launch", 100, 0, 0, 303, 1},
      {"accepted with 204 and no body", 100, 0, 0, 0, 0, noContent},
      {"accepted with 200 and no content type", 100, 0, 0, 0, 0, bare},
      {"accepted as JSON with no space before its charset", 100, 0, 0, 0, 0, tight},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    std::map<std::string, int> accepted;
    std::map<std::string, int> refused;
    std::size_t sentThisLaunch = 0;
    std::size_t launches = 0;
    std::size_t followed = 0;
    server_.on("GET", "/moved", [&](const zvtest::RecordedRequest&) {
      std::lock_guard lock(mutex);
      ++followed;
      return zvtest::Reply::json("{}", 200);
    });
    server_.on("POST", kControllerReportsPath, [&](const zvtest::RecordedRequest& request) {
      std::lock_guard lock(mutex);
      ++sentThisLaunch;
      const auto* id = request.part("report_id");
      if (launches <= c.notReadyLaunches) {
        zvtest::Reply reply = zvtest::Reply::json("{}", c.notReady);
        if (c.notReady / 100 == 3) reply = zvtest::Reply::redirect("/moved", c.notReady);
        return reply;
      }
      if (id && id->content.rfind("refused-", 0) == 0) {
        ++refused[id->content];
        return zvtest::Reply::json("{}", c.status);
      }
      if (id) ++accepted[id->content];
      return c.accept;
    });
    useApp();
    delegate_ = std::make_shared<ControllerDelegate>();
    ASSERT_TRUE(files_->prepareForNewLaunch());
    for (std::size_t i = 0; i < c.refused; ++i) earlierReport("refused-" + std::to_string(i));
    for (std::size_t i = 0; i < c.reports; ++i) earlierReport("backlog-" + std::to_string(i));
    const std::size_t all = c.reports + c.refused;
    const std::size_t launchesNeeded = c.notReadyLaunches + (all + perLaunch - 1) / perLaunch;
    const auto allAccepted = [&] {
      std::lock_guard lock(mutex);
      return accepted.size() == c.reports && refused.size() == c.refused;
    };
    while (!allAccepted() && launches < launchesNeeded + 2) {
      {
        std::lock_guard lock(mutex);
        ++launches;
      }
      runLaunchThatEnds(files_, delegate_);
      std::lock_guard lock(mutex);
      EXPECT_LE(sentThisLaunch, perLaunch) << c.name << ", launch " << launches;
      sentThisLaunch = 0;
    }
    EXPECT_EQ(launches, launchesNeeded) << c.name;
    // A launch more sends nothing.
    runLaunchThatEnds(files_, delegate_);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sentThisLaunch, 0u) << c.name;
    EXPECT_EQ(followed, 0u) << c.name;
    EXPECT_EQ(accepted.size(), c.reports) << c.name;
    for (const auto& [id, times] : accepted) EXPECT_EQ(times, 1) << c.name << ": " << id;
    EXPECT_EQ(refused.size(), c.refused) << c.name;
    for (const auto& [id, times] : refused) EXPECT_EQ(times, 1) << c.name << ": " << id;
    EXPECT_EQ(files_->contentsOfDirectory(files_->refusedPath()).size(), c.refused) << c.name;
    EXPECT_TRUE(files_->preparedPathContents().empty()) << c.name;
    EXPECT_TRUE(files_->processingPathContents().empty()) << c.name;
    EXPECT_LE(files_->activePathContents().size(), 1u) << c.name;  // the last launch's own
    server_.clearRequests();
  }
}

// Which answers refuse a package for good: sending it again could not change them.
// Each limit of the crash kit is read where it applies: set small through a scope, a launch
// takes a fixture of that size and refuses one a unit larger.
TEST_F(CRKCrashReportingControllerTest, EachLimitInForceIsTheOneApplied) {
  struct Case {
    const char* name;
    zvtest::LimitField field;
    std::uint64_t limit;
    // Plants what the launch finds; `refused` tells, after the launch, whether it refused it.
    std::function<void(std::uint64_t size)> plant;
    std::function<bool()> refused;
  };
  std::optional<zvtest::LogCapture> log;
  auto logged = [&](const char* line) { return [&log, line] { return log->contains(line); }; };
  auto record = [](std::uint64_t size) {
    const std::string head = R"({"signal":{"number":11,"pad":")";
    return head + std::string(size - head.size() - 4, 'x') + "\"}}\n";
  };
  const Case cases[] = {
      {"reports a launch sends",
       [](platform::Limits& l) -> std::uint64_t& { return l.crashReports.perLaunch; }, 2,
       [&](std::uint64_t size) {
         for (std::uint64_t i = 0; i < size; ++i) earlierReport("earlier-" + std::to_string(i));
       },
       [&] { return activeNames() != std::vector<std::string>{current()}; }},
      {"a crash record",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.crashRecordBytes; }, 1000,
       [&](std::uint64_t size) {
         (void)zvtest::writeFile(earlierReport("earlier", {}) + "/signal.crkrecord", record(size));
       },
       logged("none of its records can be read")},
      {"a file of a report",
       [](platform::Limits& l) -> std::uint64_t& { return l.files.crashFileBytes; }, 1000,
       [&](std::uint64_t size) {
         (void)zvtest::writeFile(earlierReport("earlier") + "/attachment.txt",
                                 std::string(size, 'x'));
       },
       logged("Leaving out")},
      {"a package", [](platform::Limits& l) -> std::uint64_t& { return l.files.crashPackageBytes; },
       1000,
       [&](std::uint64_t size) {
         // Whole: it names its report and ends with the closing line of the boundary its name
         // gives.
         const std::string head =
             "--B\r\nContent-Disposition: form-data; name=\"report_id\"\r\n"
             "Content-Type: text/plain\r\n\r\nwaiting\r\n";
         const std::string closing = "--B--\r\n";
         (void)zvtest::writeFile(
             files_->preparedPath() + "/B.multipartmime",
             head + std::string(size - head.size() - closing.size(), 'x') + closing);
       },
       logged("it is not a package the kit wrote")},
  };
  for (const Case& c : cases) {
    zvtest::LimitScope limit(c.field, c.limit);
    for (const std::uint64_t size : {c.limit, c.limit + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size));
      freshHome();
      c.plant(size);
      log.emplace();
      ASSERT_TRUE(start());
      settle();
      ASSERT_TRUE(platform::RunLoop::main().runUntil(
          [&] {
            return files_->preparedPathContents().empty() &&
                   files_->processingPathContents().empty();
          },
          zvtest::kHangSeconds));
      EXPECT_EQ(c.refused(), size > c.limit);
      controller_.reset();
      Dazudi::resetForTesting();
    }
  }
}

TEST(CRKNetworkClientRefusalTest, OnlyAnswersThatRetryingCannotChangeAreFinal) {
  const std::pair<int, bool> statuses[] = {{202, false}, {302, false}, {400, true},  {401, false},
                                           {403, false}, {404, false}, {408, false}, {413, true},
                                           {420, false}, {422, true},  {429, false}, {499, false},
                                           {500, false}, {503, false}};
  for (const auto& [status, final] : statuses)
    EXPECT_EQ(CRKNetworkClient::isFinalRefusal(status), final) << status;
}

// What no launch can send is removed as the next launch starts, once, without a request: it is
// neither sent, nor counted in the launch's share, nor logged again at later launches.
TEST_F(CRKCrashReportingControllerTest, CutAndEmptyEntriesAreRemovedAtStart) {
  struct Case {
    const char* name;
    // Makes the entry; answers its path.
    std::function<std::string(CRKFileManager&)> make;
  };
  const Case cases[] = {
      {"an empty folder in processing",
       [](CRKFileManager& files) {
         const std::string path = files.processingPath() + "/empty";
         std::filesystem::create_directories(path);
         return path;
       }},
      {"a folder in processing without a record or identity",
       [](CRKFileManager& files) {
         return zvtest::writeFile(files.processingPath() + "/nameless/sdk.log", "x");
       }},
      {"an empty package",
       [](CRKFileManager& files) {
         return zvtest::writeFile(files.preparedPath() + "/0A1B.multipartmime", "");
       }},
      {"a package cut before its report id",
       [](CRKFileManager& files) {
         return zvtest::writeFile(files.preparedPath() + "/0C1D.multipartmime",
                                  "--0C1D\r\nContent-Disposition: form-data; name=\"api_key\"\r\n"
                                  "Content-Type: text/plain\r\n\r\nkey\r\n--0C1D\r\nContent-Dis");
       }},
  };
  for (const Case& c : cases) {
    freshHome();
    const std::string path = c.make(*files_);
    ASSERT_TRUE(start()) << c.name;
    settle();
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    EXPECT_EQ(server_.requestCount(), 0u) << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
    log_.clear();
    ASSERT_TRUE(start()) << c.name;
    settle();
    EXPECT_FALSE(log_.contains("Unable to read identifier")) << c.name;
    EXPECT_FALSE(log_.contains("Removing")) << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

// Urgent reports are sent synchronously during start only while the launch's time allows, and no
// longer once the service left one unanswered: the others go the usual way, each once, where the
// launch's time allows that too, and otherwise wait for a later launch.
TEST_F(CRKCrashReportingControllerTest, UrgentReportsAtStartKeepToTheLaunchsDeadline) {
  struct Case {
    const char* name;
    // Seconds left to the deadline when the kit starts.
    double left;
    bool serviceAnswers;
    // Requests made within start.
    std::size_t sentInStart;
    // Reports the launch sends at all.
    std::size_t sent;
  };
  const std::size_t reports = 5;
  const Case cases[] = {
      {"time for all", 60, true, reports, reports},
      {"no time left", 0.2, true, 0, 0},
      {"an unanswered upload", 60, false, 1, reports},
  };
  for (const Case& c : cases) {
    freshHome();
    std::mutex mutex;
    std::map<std::string, int> received;
    std::atomic<bool> answering{c.serviceAnswers};
    server_.on("POST", kControllerReportsPath, [&](const zvtest::RecordedRequest& request) {
      std::lock_guard lock(mutex);
      if (const auto* id = request.part("report_id")) ++received[id->content];
      zvtest::Reply reply = zvtest::Reply::json("{}", 202);
      reply.hold = !answering;
      return reply;
    });
    delegate_->background = false;
    for (std::size_t i = 0; i < reports; ++i) earlierReport("urgent-" + std::to_string(i));
    leaveLaunchMarker();
    std::optional<platform::net::UploadBudget::Launch> launch;
    launch.emplace(platform::Clock::current()->uptime() + c.left);
    DZDSetDebugEnabled(true);
    EXPECT_TRUE(start()) << c.name;
    EXPECT_EQ(log_.count("Submitting report as urgent"), c.sentInStart) << c.name;
    answering = true;
    server_.releaseHeldReplies();
    // The unanswered one waits in "prepared" for the next launch, and so does any the launch had
    // no time for; the others are accepted.
    const std::size_t waiting = (c.serviceAnswers ? 0 : 1) + reports - c.sent;
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(mutex);
          return received.size() == c.sent && files_->preparedPathContents().size() == waiting;
        },
        zvtest::kHangSeconds))
        << c.name;
    settle();
    DZDSetDebugEnabled(false);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.size(), c.sent) << c.name;
    for (const auto& [id, times] : received) EXPECT_EQ(times, 1) << c.name << ": " << id;
    launch.reset();
    log_.clear();
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

// A crash on a full disk: the record is whole, but the report's metadata had no room. The next
// launch rebuilds it (the session is the directory's name) and sends the report; a report with
// nothing to send is still removed, and one whose metadata cannot be written yet is kept.
TEST_F(CRKCrashReportingControllerTest, AReportWhoseMetadataAFullDiskLostIsRebuiltAndSent) {
  struct Case {
    const char* name;
    bool metadataFile;  // left empty, else missing
    bool record;
    bool sent;
  };
  const Case cases[] = {
      {"empty metadata", true, true, true},
      {"no metadata", false, true, true},
      {"empty metadata, no record", true, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(freshHome());
    const std::string directory =
        earlierReport("lost", c.record ? std::initializer_list<std::string>{"signal.crkrecord"}
                                       : std::initializer_list<std::string>{});
    (void)zvtest::writeFile(directory + "/binary_images.crkrecord", "");
    if (c.metadataFile) {
      (void)zvtest::writeFile(directory + "/metadata.crkrecord", "");
    } else {
      ASSERT_EQ(::unlink((directory + "/metadata.crkrecord").c_str()), 0);
    }
    ASSERT_TRUE(start()) << c.name;
    if (c.sent) {
      ASSERT_TRUE(waitForRequests(1)) << c.name;
    }
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return files_->preparedPathContents().empty(); }, zvtest::kHangSeconds))
        << c.name;
    settle();
    EXPECT_EQ(server_.requestCount(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(log_.contains("Unable to read identifier"), !c.sent) << c.name;
    EXPECT_EQ(activeNames(), std::vector<std::string>{current()}) << c.name;
    if (c.sent) {
      const auto request = server_.lastRequest();
      ASSERT_TRUE(request.part("report_id")) << c.name;
      EXPECT_EQ(request.part("report_id")->content, "lost") << c.name;
      ASSERT_TRUE(request.part("api_key")) << c.name;
      EXPECT_EQ(request.part("api_key")->content, "key") << c.name;
      ASSERT_TRUE(request.part("metadata")) << c.name;
      auto metadata = platform::Compression::gunzip(request.part("metadata")->content, 1 << 20);
      ASSERT_TRUE(metadata.ok()) << c.name;
      EXPECT_NE(metadata->toString().find(R"("session_id":"lost")"), std::string::npos) << c.name;
      EXPECT_NE(metadata->toString().find(R"("host")"), std::string::npos) << c.name;
    }
    controller_.reset();
    Dazudi::resetForTesting();
    log_.clear();
  }
}

// A launch ended while it packaged a report: the report is still in "processing", and its package
// in "prepared" is whole or cut short. The next launch sends the report once: the whole package,
// or a new one in place of the one cut short, which is never sent.
TEST_F(CRKCrashReportingControllerTest, AReportPackagedAsItsLaunchEndedIsSentOnce) {
  struct Case {
    const char* name;
    bool cutShort;
  };
  const Case cases[] = {{"packaged whole", false}, {"package cut short", true}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(freshHome());
    const std::string directory = files_->processingPath() + "/packaged";
    crkkit::writeReport(directory, "packaged", {"signal.crkrecord"});
    CRKPackageReportOperation packaging(CRKInternalReport::reportWithPath(directory), files_);
    packaging.start();
    ASSERT_TRUE(packaging.finalPath()) << c.name;
    if (c.cutShort) {
      const auto size = std::filesystem::file_size(*packaging.finalPath());
      std::filesystem::resize_file(*packaging.finalPath(), size / 2);
    }
    ASSERT_TRUE(start()) << c.name;
    ASSERT_TRUE(waitForRequests(1)) << c.name;
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return files_->preparedPathContents().empty(); }, zvtest::kHangSeconds))
        << c.name;
    settle();
    ASSERT_EQ(server_.requestCount(), 1u) << c.name;
    const auto request = server_.lastRequest();
    ASSERT_TRUE(request.part("report_id")) << c.name;
    EXPECT_EQ(request.part("report_id")->content, "packaged") << c.name;
    EXPECT_TRUE(request.part("signal")) << c.name;
    EXPECT_TRUE(files_->processingPathContents().empty()) << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

TEST_F(CRKCrashReportingControllerTest, ReportsWithNothingToSendAreRemovedUnasked) {
  useApp();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  earlierReport("empty", {});
  const std::string noIdentity = earlierReport("no-identity");
  crkkit::writeRecord(noIdentity + "/metadata.crkrecord", {R"({"identity":{"api_key":"k"}})"});
  ASSERT_TRUE(start());
  settle();
  EXPECT_EQ(activeNames(), std::vector<std::string>{current()});
  EXPECT_TRUE(delegate_->asked.empty());
  EXPECT_EQ(server_.requestCount(), 0u);
}

// A crash record the recorder could not write whole (the disk filled before the crash) or that
// is not a file of the report's own holds no crash: it is removed with a log line, and a report
// left without a readable record is dropped, never sent.
TEST_F(CRKCrashReportingControllerTest, AReportWithoutAReadableRecordIsNotSentAsACrash) {
  struct Case {
    const char* name;
    std::function<void(const std::string& signal)> plant;
    bool errorsBeside;              // a readable error record in the same report
    std::vector<std::string> sent;  // the records sent, none when the report is dropped
  };
  std::string outside;
  const std::vector<Case> cases = {
      {"empty", [](auto& path) { (void)zvtest::writeFile(path, ""); }, false, {}},
      {"cut short",
       [](auto& path) { (void)zvtest::writeFile(path, R"({"signal":{"nu)"); },
       false,
       {}},
      {"a FIFO", [](auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false, {}},
      {"a folder", [](auto& path) { std::filesystem::create_directories(path + "/x"); }, false, {}},
      {"a link to a record elsewhere",
       [&](auto& path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); },
       false,
       {}},
      {"2 GiB",
       [](auto& path) { std::filesystem::resize_file(zvtest::writeFile(path, ""), 2ull << 30); },
       false,
       {}},
      {"empty beside an error record",
       [](auto& path) { (void)zvtest::writeFile(path, ""); },
       true,
       {"errors_a"}},
      {"whole",
       [](auto& path) { crkkit::writeRecord(path, {R"({"signal":{"number":11}})"}); },
       false,
       {"signal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useApp();
    delegate_ = std::make_shared<ControllerDelegate>();
    server_.clearRequests();
    log_.clear();
    outside = zvtest::writeFile(app_->home() + "/elsewhere.crkrecord", R"({"signal":{"number":6}})"
                                                                       "\n");
    ASSERT_TRUE(files_->prepareForNewLaunch());
    const std::string report = earlierReport("earlier", {});
    c.plant(report + "/signal.crkrecord");
    if (c.errorsBeside)
      crkkit::writeRecord(report + "/errors_a.crkrecord", {R"({"error":{"domain":"d"}})"});
    ASSERT_TRUE(start());
    settle();
    EXPECT_EQ(activeNames(), std::vector<std::string>{current()});
    EXPECT_TRUE(files_->processingPathContents().empty());
    if (c.sent.empty()) {
      EXPECT_TRUE(delegate_->asked.empty());
      EXPECT_EQ(server_.requestCount(), 0u);
      EXPECT_TRUE(log_.contains("Dropping report earlier: none of its records can be read"));
    } else {
      ASSERT_TRUE(waitForRequests(1));
      std::vector<std::string> records;
      for (const auto& part : server_.lastRequest().parts) {
        if (part.name != "api_key" && part.name != "report_id" && part.name != "metadata")
          records.push_back(part.name);
      }
      EXPECT_EQ(records, c.sent);
      EXPECT_EQ(log_.contains("signal.crkrecord: it holds no readable record"), c.errorsBeside);
    }
    EXPECT_EQ(zvtest::readFile(outside), "{\"signal\":{\"number\":6}}\n");
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

TEST_F(CRKCrashReportingControllerTest, TheDelegatesDecisionRemovesOrSubmits) {
  for (bool submit : {false, true}) {
    useApp();
    delegate_ = std::make_shared<ControllerDelegate>();
    delegate_->mustInform = true;
    delegate_->decision = submit;
    ASSERT_TRUE(files_->prepareForNewLaunch());
    earlierReport("earlier");
    ASSERT_TRUE(start());
    settle();
    EXPECT_EQ(delegate_->asked, std::vector<std::string>{"earlier"});
    EXPECT_EQ(activeNames(), std::vector<std::string>{current()}) << submit;
    if (submit) {
      EXPECT_TRUE(waitForRequests(1));
    }
    EXPECT_EQ(server_.requestCount(), submit ? 1u : 0u);
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

TEST_F(CRKCrashReportingControllerTest, ThePromptAsksTheUserOnceAlwaysSendIsChosen) {
  zvtest::FakeClockScope clock;
  useApp();
  delegate_->settings = Value::map({{"features", Value::map({{"prompt_enabled", true}})}});
  delegate_->decision.reset();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  earlierReport("a");
  earlierReport("b");
  earlierReport("c");
  ASSERT_TRUE(start());
  platform::RunLoop::main().drain();
  EXPECT_FALSE(log_.contains("WARNING: the user prompt feature is enabled"));
  clock.advance(2);
  EXPECT_TRUE(log_.contains("WARNING: the user prompt feature is enabled"));
  ASSERT_EQ(delegate_->held.size(), 3u);

  // Each answer in turn: cancel removes, send submits, then "Always Send" for the last one.
  const std::vector<std::string> asked = delegate_->asked;
  const char* buttons[] = {"Don't Send", "Send"};
  for (int i = 0; i < 2; ++i) {
    delegate_->held[static_cast<std::size_t>(i)](true);
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [] { return !platform::ui::AlertView::visibleAlerts().empty(); }, zvtest::kHangSeconds));
    auto alert = platform::ui::AlertView::visibleAlerts().back();
    EXPECT_EQ(alert->title(), "Send Crash Report?");
    EXPECT_EQ(alert->numberOfButtons(), 3);
    EXPECT_TRUE(alert->tapButton(buttons[i]));
    settle();
  }
  EXPECT_TRUE(waitForRequests(1));
  std::vector<std::string> left{asked[2], current()};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(activeNames(), left);
  delegate_->held[2](true);
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [] { return !platform::ui::AlertView::visibleAlerts().empty(); }, zvtest::kHangSeconds));
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().back()->tapButton("Always Send"));
  EXPECT_TRUE(waitForRequests(2));
  EXPECT_EQ(controller_->promptChoice(), 3);
  EXPECT_FALSE(controller_->needsToPrompt());
}

// A submission the service is not ready for is tried again after its wait (what "Retry-After"
// asks for, as seconds or a date, never at once; 300 s without one it can read), at most three
// times in the launch, and then kept for the next launch; one the
// service refused for good is kept aside at once and never sent again.
TEST_F(CRKCrashReportingControllerTest, ASubmissionNotTakenIsTriedThreeTimesALaunchThenKept) {
  zvtest::FakeClockScope clock;
  struct Case {
    const char* retryAfter;  // none: no header
    double wait;
  };
  const Case cases[] = {
      {nullptr, 300}, {"soon", 300}, {"7", 7}, {"0", 1}, {"Sun, 06 Nov 1994 08:49:37 GMT", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryAfter ? c.retryAfter : "no Retry-After");
    freshHome();
    log_.clear();
    server_.clearRequests();
    zvtest::Reply notNow = zvtest::Reply::json("{}", 503);
    if (c.retryAfter) notNow.headers.emplace_back("Retry-After", c.retryAfter);
    server_.on("POST", kControllerReportsPath, notNow);
    useApp();
    ASSERT_TRUE(files_->prepareForNewLaunch());
    earlierReport("unread");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForRequests(1));
    for (std::size_t tries = 2; tries <= 3; ++tries) {
      ASSERT_TRUE(platform::RunLoop::main().runUntil(
          [&] { return controller_->networkClient()->pendingRestartCount() == 1; },
          zvtest::kHangSeconds));
      clock.advance(c.wait - 0.5);
      EXPECT_EQ(server_.requestCount(), tries - 1);
      clock.advance(0.5);
      EXPECT_TRUE(waitForRequests(tries));
    }
    // Its tries spent, the failure reaches the controller; its retry finds nothing left to try.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return sdkLogCount("Error: failed to submit report") == 1; }, zvtest::kHangSeconds));
    clock.advance(600);
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return log_.contains("kept for the next launch"); }, zvtest::kHangSeconds));
    EXPECT_EQ(server_.requestCount(), 3u);
    EXPECT_EQ(files_->preparedPathContents().size(), 1u);
    settle();
    controller_.reset();
    Dazudi::resetForTesting();
  }

  freshHome();
  server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}", 413));
  earlierReport("too-large");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitForRequests(1));
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return files_->contentsOfDirectory(files_->refusedPath()).size() == 1; },
      zvtest::kHangSeconds));
  clock.advance(3600);
  settle();
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(files_->preparedPathContents().empty());
  EXPECT_EQ(sdkLogCount("Error: failed to submit report"), 0u);
  EXPECT_TRUE(log_.contains("(HTTP 413); kept aside"));
}

TEST_F(CRKCrashReportingControllerTest, StartAnswersFalseWithoutReportingOrBundleIdentifier) {
  useApp({}, {{"CFBundleIdentifier", ""}});
  EXPECT_FALSE(start());
  EXPECT_TRUE(log_.contains(
      "[Vovudivirez] An application must have a valid bundle idenifier in its Info.plist"));

  useApp();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  earlierReport("kept-until-now");
  (void)zvtest::writeFile(files_->preparedPath() + "/p.multipartmime", "x");
  delegate_->settings = Value::map({{"features", Value::map({{"collect_reports", false}})}});
  EXPECT_FALSE(start());
  EXPECT_TRUE(log_.contains("[Vovudivirez:Crash] Reporting is disabled"));
  EXPECT_TRUE(files_->activePathContents().empty());
  EXPECT_TRUE(files_->preparedPathContents().empty());
}

// An uncaught exception's report is sent by the dying launch from a copy; the crash reaches the
// service once: the next launch neither sends the original again nor loses a copy the service
// did not take.
TEST_F(CRKCrashReportingControllerTest, AnUrgentSubmissionOfThisLaunchsCrashIsSentOnce) {
  struct Case {
    const char* name;
    int status;  // the service's answer while the launch dies
  };
  for (const Case& c : {Case{"accepted", 202}, Case{"refused", 500}}) {
    server_.clearRequests();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}", c.status));
    useApp();
    delegate_ = std::make_shared<ControllerDelegate>();
    ASSERT_TRUE(start()) << c.name;
    settle();
    // The recorder wrote the uncaught exception into this launch's report.
    crkkit::writeReport(controller_->currentReport()->path(), current(), {"exception.crkrecord"});
    controller_->potentiallySubmittableCrashOccurred();
    EXPECT_EQ(server_.requestCount(), 1u) << c.name;

    // The next launch, with the service taking everything.
    controller_.reset();
    Dazudi::resetForTesting();
    server_.on("POST", kControllerReportsPath, zvtest::Reply::json("{}", 202));
    ASSERT_TRUE(start()) << c.name;
    const std::size_t deliveries = c.status == 202 ? 1 : 2;
    EXPECT_TRUE(waitForRequests(deliveries)) << c.name;
    settle();
    EXPECT_FALSE(server_.waitForRequests(deliveries + 1, 0.3)) << c.name;
    EXPECT_EQ(activeNames(), std::vector<std::string>{current()}) << c.name;
    EXPECT_TRUE(files_->preparedPathContents().empty()) << c.name;
    controller_.reset();
    Dazudi::resetForTesting();
  }
}

// This launch's report folder cannot be made (here a file stands at its name, as a full file
// system or a folder without write permission would fail it): the recorder is not started, start
// answers false and the app goes on; earlier reports wait for a launch that records again.
TEST_F(CRKCrashReportingControllerTest, WithoutThisLaunchsReportFolderStartAnswersFalse) {
  useApp();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  earlierReport("earlier");
  leaveLaunchMarker();
  (void)zvtest::writeFile(files_->activePath() + "/" + Dazudi::sharedSDK()->executionIdentifier(),
                          "");
  EXPECT_FALSE(start());
  settle();
  EXPECT_TRUE(log_.contains("[Vovudivirez:Crash] Unable to setup a new report"));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(controller_->currentReport(), nullptr);
}

TEST_F(CRKCrashReportingControllerTest,
       InternalKeysFollowTheAppAndTheMaskKeepsTheDelegatesSignals) {
  useApp();
  delegate_->keptSignal = kCRKSignalSEGV;
  delegate_->decision.reset();
  ASSERT_TRUE(files_->prepareForNewLaunch());
  earlierReport("waiting");
  ASSERT_TRUE(start());
  EXPECT_EQ(controller_->machExceptionMask(), kCRKMachMaskBadAccess);
  // Under load the recorder's set-up may end after start returned; the changes below are written
  // once it has.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return CRKContextIsInitialized(); },
                                                 zvtest::kHangSeconds));
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  platform::DeviceFacts::shared().setOrientation(3);
  platform::Application::sharedApplication()->setStatusBarOrientation(
      platform::InterfaceOrientation::LandscapeLeft);
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationDidEnterBackgroundNotification);
  settle();
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  CRKLoggingQueue()->sync([] {});
  // The pairs as a reader of the report sees them: the compacted file, then the newer writes.
  std::map<std::string, std::string> values;
  for (const char* name :
       {"internal_compacted_kv.crkrecord", "internal_incremental_kv.crkrecord"}) {
    auto entries =
        CRKUserLoggingReadKVEntries(controller_->currentReport()->pathForContentFile(name).c_str());
    for (const Value& entry : entries.value_or(std::vector<Value>{})) {
      values[entry["key"].stringOr("")] = entry["value"].stringOr("");
    }
  }
  platform::DeviceFacts::shared().reset();
  platform::Application::resetSharedApplication();
  EXPECT_EQ(values[crktest::hex("vir.ezevirevadu.in-background")], crktest::hex("1"));
  EXPECT_EQ(values[crktest::hex("vir.ezevirevadu.device-orientation")], crktest::hex("3"));
  EXPECT_EQ(values[crktest::hex("vir.ezevirevadu.ui-orientation")], crktest::hex("4"));

  // Two directories in "active": the uncaught-exception path cannot tell which is this launch's.
  controller_->potentiallySubmittableCrashOccurred();
  EXPECT_EQ(sdkLogCount("More than one directory in active - cannot submit"), 1u);
}

}  // namespace
