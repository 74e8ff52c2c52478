// Packaging a report and sending it to the reports endpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "kits/core/DZDLog.h"
#include "kits/core/DZDPinnedCertificates.h"
#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKNetworkClient.h"
#include "kits/crash/CRKPackageReportOperation.h"
#include "kits/crash/CRKReportsController.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/net/URLSessionClasses.h"
#include "platform/net/UploadAnswer.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/RawAnswerServer.h"
#include "testing/TestCertificates.h"

namespace {

using platform::Value;

const char* kReportsPath = "/sdk-api/v1/platforms/ios/apps/test.app/reports";

class SubmissionDelegate : public crkkit::ReportsDelegate {
 public:
  void networkClientDidFinishUpload(CRKNetworkClient&, const std::string& path,
                                    const platform::OptionalError& error) override {
    if (controller) controller->reportUploadAtPath(path, error);
  }
  void reportsControllerDidCompletePackageSubmission(
      CRKReportsController&, const std::string& path,
      const platform::OptionalError& error) override {
    std::lock_guard lock(mutex);
    completions.emplace_back(path, error.has_value());
  }
  std::shared_ptr<CRKReportsController> controller;
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> completions;
};

class CRKSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::net::registerURLSessionClasses(); }
  void start(platform::ValueMap configuration = {}) {
    if (!configuration.contains("ReportsEndpoint"))
      configuration.set("ReportsEndpoint", server_.baseURL());
    app_.emplace(platform::ValueMap{{"Vovudivirez", Value(configuration)}});
    files_ = std::make_shared<CRKFileManager>();
    ASSERT_TRUE(files_->prepareForNewLaunch());
    delegate_ = std::make_shared<SubmissionDelegate>();
    queue_ = std::make_shared<platform::OperationQueue>("work");
    queue_->setMaxConcurrentOperationCount(1);
    client_ = CRKNetworkClient::make(queue_, files_, delegate_);
    controller_ = std::make_shared<CRKReportsController>(queue_, delegate_, client_, files_);
    delegate_->controller = controller_;
  }
  // A report of an earlier launch in "active".
  std::shared_ptr<CRKInternalReport> report(const std::string& name = "launch-1") {
    const std::string directory = files_->activePath() + "/" + name;
    crkkit::writeReport(directory, name, {"signal.crkrecord"});
    return CRKInternalReport::reportWithPath(directory);
  }
  std::vector<std::string> prepared() { return files_->preparedPathContents(); }
  // Runs the main loop until the delegate heard of that many finished uploads.
  bool waitForCompletions(std::size_t count) {
    return platform::RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(delegate_->mutex);
          return delegate_->completions.size() >= count;
        },
        zvtest::kHangSeconds);
  }

  zvtest::LoopbackServer server_;
  std::optional<crkkit::AppScope> app_;
  std::shared_ptr<CRKFileManager> files_;
  std::shared_ptr<SubmissionDelegate> delegate_;
  std::shared_ptr<platform::OperationQueue> queue_;
  std::shared_ptr<CRKNetworkClient> client_;
  std::shared_ptr<CRKReportsController> controller_;
  zvtest::LogCapture log_;
};

TEST_F(CRKSubmissionTest, AReportIsPackagedWithEveryRecordGzippedAndSentOnce) {
  start();
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}", 202));
  auto report = this->report();
  crkkit::writeRecord(report->pathForContentFile("signal.crkrecord.symbolicated"),
                      {R"({"threads":[]})"});
  (void)zvtest::writeFile(report->pathForContentFile("old.gz"), "already compressed");
  (void)zvtest::writeFile(report->pathForContentFile(".hidden"), "x");
  // A link where a compressed copy goes is replaced, never written through.
  const std::string theirs = zvtest::writeFile(files_->rootPath() + "/theirs", "theirs");
  ASSERT_EQ(::symlink(theirs.c_str(), report->pathForContentFile("metadata.crkrecord.gz").c_str()),
            0);

  ASSERT_TRUE(controller_->prepareAndSubmitReport(report, false, false));
  ASSERT_TRUE(waitForCompletions(1));
  auto request = server_.lastRequest();
  ASSERT_GE(request.parts.size(), 5u);
  EXPECT_EQ(request.parts[0].name, "api_key");
  EXPECT_EQ(request.parts[0].content, "key");
  EXPECT_EQ(request.parts[1].name, "report_id");
  EXPECT_EQ(request.parts[1].content, "launch-1");
  std::vector<std::string> fields;
  for (std::size_t i = 2; i < request.parts.size(); ++i) {
    const auto& part = request.parts[i];
    fields.push_back(part.name);
    EXPECT_EQ(part.contentType, "application/x-gzip");
    EXPECT_EQ(part.filename.substr(part.filename.size() - 3), ".gz");
  }
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"metadata", "signal", "signal.crkrecord"}));
  auto signal = platform::Compression::gunzip(request.part("signal")->content, 1 << 20);
  ASSERT_TRUE(signal.ok());
  EXPECT_EQ(signal->toString(), "{\"signal\":{\"number\":11}}\n");
  // The package was named by its boundary, and the report's directory is gone.
  const std::string type = request.header("Content-Type");
  EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  EXPECT_EQ(request.header("X-Vovudivirez-API-Key"), "key");
  EXPECT_EQ(request.header("User-Agent"), "Redivoradad oVI VER/3.3.4");
  EXPECT_EQ(std::to_string(request.bodySize), request.header("Content-Length"));
  EXPECT_FALSE(zvtest::fileExists(report->path()));
  EXPECT_EQ(zvtest::readFile(theirs), "theirs");
  // Accepted: the package is removed and the delegate told once.
  EXPECT_TRUE(prepared().empty());
  ASSERT_EQ(delegate_->completions.size(), 1u);
  EXPECT_FALSE(delegate_->completions[0].second);
  EXPECT_EQ(server_.requestCount(), 1u);
}

// Only the report's own files go into the package: a link to a file elsewhere, a FIFO and an
// empty file (a record the recorder could not write on a full disk) are left out and logged.
TEST_F(CRKSubmissionTest, OnlyTheReportsOwnWholeFilesArePackaged) {
  start();
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}", 202));
  auto report = this->report();
  const std::string outside = zvtest::writeFile(app_->home() + "/secret.txt", "not for upload");
  ASSERT_EQ(::symlink(outside.c_str(), report->pathForContentFile("linked.crkrecord").c_str()), 0);
  ASSERT_EQ(::mkfifo(report->pathForContentFile("fifo.crkrecord").c_str(), 0600), 0);
  (void)zvtest::writeFile(report->pathForContentFile("signal.crkrecord.symbolicated"), "");

  ASSERT_TRUE(controller_->prepareAndSubmitReport(report, false, false));
  ASSERT_TRUE(waitForCompletions(1));
  auto request = server_.lastRequest();
  std::vector<std::string> fields;
  for (const auto& part : request.parts) fields.push_back(part.name);
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"api_key", "metadata", "report_id", "signal"}));
  for (const char* name : {"linked.crkrecord", "fifo.crkrecord", "signal.crkrecord.symbolicated"})
    EXPECT_TRUE(log_.contains("/" + std::string(name) + ": ")) << name;
  EXPECT_EQ(zvtest::readFile(outside), "not for upload");
}

// A package in flight is not sent again, even when another start comes after its task has ended
// and before that end was handled (which removes an accepted package): the session no longer
// lists the task then. Nor is it when it was offered again (found in "prepared") before that end
// and looked for among the session's tasks after it: neither task nor package is left then.
TEST_F(CRKSubmissionTest, APackageInFlightIsNotSentAgain) {
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "offered again" : "started anew");
    start();
    server_.clearRequests();
    zvtest::Reply held = zvtest::Reply::json("{}", 202);
    held.hold = true;
    server_.on("POST", kReportsPath, held);
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), false, false));
    ASSERT_TRUE(server_.waitForRequests(1));
    const std::string package = prepared().at(0);
    // The work queue is busy while the service answers: the upload's end waits behind it.
    platform::DispatchSemaphore busy, release;
    queue_->addOperation([&] {
      busy.signal();
      release.wait(20);
    });
    ASSERT_TRUE(busy.wait(10));
    server_.releaseHeldReplies();
    const platform::net::URLRequest request(*platform::URL::fromString(server_.url(kReportsPath)));
    if (!offered) client_->startNewUploadRequest(request, package);
    release.signal();
    ASSERT_TRUE(waitForCompletions(1));
    // Offered while the package was listed, decided once that end was handled.
    if (offered) client_->startUploadRequest(request, package, false);
    EXPECT_TRUE(prepared().empty());
    EXPECT_FALSE(server_.waitForRequests(2, 0.3));
    // The offer's look at the session's tasks hops between queues before it decides.
    for (int i = 0; i < 3; ++i) queue_->waitUntilAllOperationsAreFinished();
    std::lock_guard lock(delegate_->mutex);
    EXPECT_EQ(delegate_->completions,
              (std::vector<std::pair<std::string, bool>>{{package, false}}));
  }
}

TEST_F(CRKSubmissionTest, TheSwitchesStopPackagingOrSubmission) {
  struct Case {
    const char* key;
    bool staysInProcessing;
    std::size_t packages;
  };
  for (const Case& c : {Case{"PackageReports", true, 0}, Case{"SubmitReports", false, 1}}) {
    start({{c.key, false}});
    auto report = this->report();
    EXPECT_FALSE(controller_->prepareAndSubmitReport(report, false, true)) << c.key;
    EXPECT_EQ(files_->processingPathContents().size(), c.staysInProcessing ? 1u : 0u) << c.key;
    EXPECT_EQ(prepared().size(), c.packages) << c.key;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(log_.contains("[Vovudivirez:Crash:Reports] Report packaging disabled"));
  EXPECT_TRUE(log_.contains("[Vovudivirez:Crash:Reports] Submission disabled"));
}

TEST_F(CRKSubmissionTest, UrgentUploadsWithoutBackgroundSessionsAreSynchronous) {
  start();
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}"));
  // Sent and accepted before the call returns.
  ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), true, true));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(prepared().empty());

  // A package removed meanwhile answers false and sends nothing.
  EXPECT_FALSE(controller_->uploadPackagedReportAtPath(
      files_->preparedPath() + "/gone.multipartmime", true));
  EXPECT_EQ(server_.requestCount(), 1u);

  // An urgent upload the service could take later is not reported; the package waits for the
  // next launch.
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}", 503));
  ASSERT_TRUE(controller_->prepareAndSubmitReport(report("launch-2"), true, true));
  EXPECT_EQ(prepared().size(), 1u);
  EXPECT_EQ(delegate_->completions.size(), 1u);

  // One it refused for good is reported, and kept aside: never sent again.
  for (const std::string& path : prepared()) (void)files_->removeItemAtPath(path);
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}", 413));
  ASSERT_TRUE(controller_->prepareAndSubmitReport(report("launch-3"), true, true));
  EXPECT_TRUE(prepared().empty());
  EXPECT_EQ(files_->contentsOfDirectory(files_->refusedPath()).size(), 1u);
  EXPECT_EQ(delegate_->completions.size(), 2u);
}

// Refused packages are kept aside up to the limit in force.
TEST_F(CRKSubmissionTest, OnlyTheNewestRefusedPackagesAreKeptAside) {
  platform::Limits limits;
  limits.crashReports.refusedKept = 2;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  start();
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}", 413));
  for (const char* name : {"launch-1", "launch-2", "launch-3"})
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(name), true, true)) << name;
  EXPECT_EQ(files_->contentsOfDirectory(files_->refusedPath()).size(), 2u);
}

// Only a package the kit wrote is sent: whatever else stands among the packages (a link to a
// file elsewhere, a FIFO, a folder, a file larger than any package) is dropped unread.
TEST_F(CRKSubmissionTest, WhatIsNoPackageOfTheKitsIsDroppedUnsent) {
  start();
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}"));
  const std::string outside = zvtest::writeFile(app_->home() + "/secret.txt", "not for upload");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"link",
       [&](const std::string& path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }},
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const std::string& path) { (void)zvtest::writeFile(path + "/inside", "x"); }},
      {"huge",
       [](const std::string& path) {
         (void)zvtest::writeFile(path, "--");
         ASSERT_EQ(
             ::truncate(path.c_str(), platform::Limits::current().files.crashPackageBytes + 1), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files_->preparedPath() + "/" + c.name + ".multipartmime";
    c.make(path);
    EXPECT_FALSE(controller_->uploadPackagedReportAtPath(path, true));
    struct stat entry {};
    EXPECT_NE(::lstat(path.c_str(), &entry), 0);
    EXPECT_TRUE(log_.contains("Dropping " + path));
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(zvtest::readFile(outside), "not for upload");
}

// An acceptance whose connection is cut after its status line and headers is the service's
// answer: the package is removed and never sent again, queued or urgent.
TEST_F(CRKSubmissionTest, AnAcceptanceCutAfterItsHeadersEndsTheUpload) {
  zvtest::Reply cut = zvtest::Reply::json("{}", 202);
  cut.dropConnection = true;
  server_.on("POST", kReportsPath, cut);
  for (const bool urgent : {false, true}) {
    SCOPED_TRACE(urgent ? "urgent" : "queued");
    start();
    server_.clearRequests();
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), urgent, true));
    if (!urgent) {
      ASSERT_TRUE(waitForCompletions(1));
    }
    EXPECT_TRUE(prepared().empty());
    ASSERT_EQ(delegate_->completions.size(), 1u);
    EXPECT_FALSE(delegate_->completions[0].second);
    EXPECT_EQ(server_.requestCount(), 1u);
  }
}

// Answers a well-formed server cannot give: the package goes once, and is removed exactly when a
// whole head accepted it, whatever the body does and however late the head ends within the
// request's time-out; a head that never ends is no answer (within that bound on the fake clock)
// and the package stays for a later try.
TEST_F(CRKSubmissionTest, APackageIsDecidedByItsAnswersWholeHeadAlone) {
  const std::string bomb = platform::Compression::gzip(std::string(64u << 20, '\0'))->toString();
  const std::string accepted = "HTTP/1.1 202 Accepted\r\n";
  struct Case {
    std::string name;
    zvtest::RawAnswerServer::Shape shape;
    bool removed;
  };
  const Case cases[] = {
      {"gzip bomb",
       {accepted + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
        "\r\n\r\n" + bomb},
       true},
      {"head then cut", {accepted + "Content-Length: 100\r\n\r\nab", 0, true}, true},
      {"head never ends", {accepted + "Content-Type: application/json\r\n"}, false},
      {"head ends 6 s after its first line",
       {accepted, 0, false, "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n", 6},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::FakeClockScope clock;
    zvtest::RawAnswerServer service(c.shape);
    start(platform::ValueMap{{"ReportsEndpoint", Value(service.url(""))}});
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), false, true));
    // Until the delegate hears of the package, or its tries in this launch are spent.
    auto ended = [&] {
      std::lock_guard lock(delegate_->mutex);
      return !delegate_->completions.empty() ||
             (!service.answeredHeads().empty() && client_->inFlightCount() == 0 &&
              client_->pendingRestartCount() == 0);
    };
    const auto giveUp = zvtest::hangDeadline();
    while (!ended() && std::chrono::steady_clock::now() < giveUp) {
      if (!service.answeredHeads().empty()) clock.advance(1);
      platform::RunLoop::main().runUntil(ended, 0.02);
    }
    EXPECT_EQ(prepared().empty(), c.removed);
    if (c.removed) {
      ASSERT_EQ(delegate_->completions.size(), 1u);
      EXPECT_FALSE(delegate_->completions[0].second);
      EXPECT_EQ(service.answeredHeads().size(), 1u);
    } else {
      EXPECT_GE(service.answeredHeads().size(), 1u);
      EXPECT_LE(service.answeredHeads().size(),
                static_cast<std::size_t>(platform::net::kUploadAttemptsPerLaunch));
    }
  }
}

TEST_F(CRKSubmissionTest, AServerAskingToRetryGetsThePackageAgainAfterItsDelay) {
  zvtest::FakeClockScope clock;
  start();
  zvtest::Reply busy = zvtest::Reply::text("busy", 503);
  busy.headers = {{"Retry-After", "5"}};
  server_.enqueue("POST", kReportsPath, busy);
  server_.on("POST", kReportsPath, zvtest::Reply::json("{}"));
  ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), false, true));
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return client_->pendingRestartCount() == 1; }, zvtest::kHangSeconds));
  clock.advance(4);
  EXPECT_EQ(server_.requestCount(), 1u);
  clock.advance(1);
  ASSERT_TRUE(waitForCompletions(1));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_FALSE(delegate_->completions[0].second);
  EXPECT_TRUE(prepared().empty());
}

// A wait the service asks for holds the uploads of every later launch, queued or urgent, until it
// ends; the package waits in "prepared" meanwhile. It is kept under the address the kit sends to,
// also when that address redirects the upload to a service elsewhere that asks for the wait.
TEST_F(CRKSubmissionTest, AWaitTheServiceAsksForHoldsLaterLaunches) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "direct");
    zvtest::FakeClockScope clock;
    zvtest::LoopbackServer elsewhere;
    zvtest::LoopbackServer& service = redirected ? elsewhere : server_;
    server_.clearRequests();
    if (redirected)
      server_.on("POST", kReportsPath, zvtest::Reply::redirect(elsewhere.url(kReportsPath), 307));
    start();
    zvtest::Reply busy = zvtest::Reply::text("busy", 429);
    busy.headers = {{"Retry-After", "3600"}};
    service.enqueue("POST", kReportsPath, busy);
    service.on("POST", kReportsPath, zvtest::Reply::json("{}", 202));
    // Urgent, so sent at once and synchronously: this launch leaves no restart behind.
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), true, true));
    ASSERT_EQ(service.requestCount(), 1u);
    const std::string package = prepared().at(0);
    // A later launch of the same home: a new client and reports controller.
    auto relaunch = [&] {
      client_ = CRKNetworkClient::make(queue_, files_, delegate_);
      controller_ = std::make_shared<CRKReportsController>(queue_, delegate_, client_, files_);
      delegate_->controller = controller_;
    };
    clock.advance(10);
    relaunch();
    EXPECT_TRUE(controller_->uploadPackagedReportAtPath(package, true));
    EXPECT_TRUE(controller_->uploadPackagedReportAtPath(package, false));
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_TRUE(delegate_->completions[0].second);
    EXPECT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(prepared().size(), 1u);

    clock.advance(3600);
    relaunch();
    EXPECT_TRUE(controller_->uploadPackagedReportAtPath(package, false));
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_FALSE(delegate_->completions[1].second);
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_TRUE(prepared().empty());
  }
}

TEST_F(CRKSubmissionTest, ServersMustChainToThePinnedRootsUnlessDebugging) {
  zvtest::LoopbackServer::Options options;
  options.tls = true;
  zvtest::LoopbackServer secure(options);
  secure.on("POST", kReportsPath, zvtest::Reply::json("{}"));
  DZDSetPinnedCertificatesForTesting(std::vector<platform::Data>{
      platform::Data::fromString(zvtest::TestCertificates::shared().caCertificatePEM())});
  // With debugging on the pins are not asked: the session's own trust, which does not know the
  // test authority, refuses the server.
  for (bool debug : {false, true}) {
    DZDSetDebugEnabled(debug);
    delegate_.reset();
    start({{"ReportsEndpoint", secure.localhostURL("")}});
    ASSERT_TRUE(controller_->prepareAndSubmitReport(report(), false, true));
    ASSERT_TRUE(waitForCompletions(1)) << debug;
    EXPECT_EQ(delegate_->completions[0].second, debug) << debug;
    EXPECT_EQ(prepared().size(), debug ? 1u : 0u);
  }
  DZDSetDebugEnabled(false);
  DZDSetPinnedCertificatesForTesting(std::nullopt);
  EXPECT_EQ(secure.requestCount(), 1u);
}

TEST_F(CRKSubmissionTest, AnUnreadablePackageIsReportedOnceWithItsAbsolutePath) {
  start();
  const std::string missing = files_->preparedPath() + "/missing.multipartmime";
  client_->startNewUploadRequest(
      platform::net::URLRequest(*platform::URL::fromString(server_.url(kReportsPath))), missing);
  ASSERT_TRUE(waitForCompletions(1));
  queue_->waitUntilAllOperationsAreFinished();
  ASSERT_EQ(delegate_->completions.size(), 1u);
  EXPECT_EQ(delegate_->completions[0], std::make_pair(missing, true));
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CRKSubmissionTest, APathOutsideTheRootGetsNoDescription) {
  start();
  EXPECT_EQ(client_->relativeTaskPathForAbsolutePath(files_->preparedPath() + "/p.multipartmime"),
            "v3/prepared/p.multipartmime");
  EXPECT_EQ(client_->relativeTaskPathForAbsolutePath("/elsewhere/p.multipartmime"), std::nullopt);
  EXPECT_EQ(client_->relativeTaskPathForAbsolutePath(files_->rootPath() + "x/p"), std::nullopt);
}

TEST_F(CRKSubmissionTest, PackagingThatCannotWriteEverythingFailsAndKeepsTheReport) {
  start();
  auto report = this->report();
  // Two records of 40 KiB that do not compress: each copy fits in 64 KiB, the package does not.
  std::mt19937 random(7);
  for (const char* name : {"errors_a.crkrecord", "errors_b.crkrecord"}) {
    std::string bytes(40 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    (void)zvtest::writeFile(report->pathForContentFile(name), bytes);
  }
  // The child answers 3 when the packaging failed and left no package.
  const auto packageWithFileSizeLimit = [&](rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    CRKPackageReportOperation packaging(report, files_);
    packaging.start();
    const bool none = !packaging.finalPath() && files_->preparedPathContents().empty();
    ::_exit(none ? 3 : 4);
  };
  // 1 KiB: a compressed copy falls short; 64 KiB: the copies fit and the package does not.
  EXPECT_EXIT(packageWithFileSizeLimit(1024), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(packageWithFileSizeLimit(64 * 1024), ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(zvtest::fileExists(report->pathForContentFile("errors_a.crkrecord")));

  // A full disk while the package is written: no package, the report kept, and the log says why.
  for (bool partly : {false, true}) {
    static bool written;
    written = !partly;
    CRKFileSetWriteFunction([](int fd, const void* bytes, std::size_t count) -> ssize_t {
      if (written) {
        errno = ENOSPC;
        return -1;
      }
      written = true;
      return ::write(fd, bytes, std::min<std::size_t>(count, 16));
    });
    CRKPackageReportOperation packaging(report, files_);
    packaging.start();
    CRKFileSetWriteFunction(nullptr);
    EXPECT_FALSE(packaging.finalPath()) << partly;
    EXPECT_TRUE(files_->preparedPathContents().empty()) << partly;
    EXPECT_TRUE(log_.contains("Unable to write the package: No space left on device")) << partly;
  }
  EXPECT_TRUE(zvtest::fileExists(report->pathForContentFile("errors_a.crkrecord")));
}

}  // namespace
