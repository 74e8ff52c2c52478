/*
 * Runs the session facade against a loopback server in both of its forms: the one backed by
 * registered platform classes and the kits' own, which is made when those classes are not
 * registered. Transfers finish asynchronously, so a test resumes a task, spins the main run loop
 * until a flag or an empty task set shows the end, and drains the delegate queue before it
 * compares recorded calls. Class registration is shared by the whole process, so the fixture
 * removes it before a test and puts it back afterwards.
 */
#include "kits/core/CRKURLSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "kits/core/CRKURLSessionTasks.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/home/FileIO.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::net::HTTPURLResponse;
using platform::net::URLRequest;
using Selector = CRKURLSessionDelegate::Selector;

// Records which delegate calls arrive.
class RecordingDelegate : public CRKURLSessionDelegate {
 public:
  // Claims every selector, so an empty record means that no call was made, not that the delegate
  // declined it.
  bool respondsTo(Selector) const override { return true; }
  void didReceiveResponse(CRKURLSession&, CRKURLSessionTask&, const HTTPURLResponse&,
                          const std::function<void(int)>& handler) override {
    note("response");
    // The tests expect the data or the finished download to follow this answer.
    handler(0);
  }
  void didReceiveData(CRKURLSession&, CRKURLSessionTask&, const platform::Data&) override {
    note("data");
  }
  void didFinishDownloadingToURL(CRKURLSession&, CRKURLSessionTask&,
                                 const platform::URL& location) override {
    note("downloaded");
    // The file has to be looked for inside the call: the download test expects it to be gone once
    // the delegate has returned.
    downloadedFileExisted = *platform::FileIO::exists(location.path());
  }
  void didCompleteWithError(CRKURLSession&, CRKURLSessionTask&,
                            const platform::OptionalError&) override {
    note("complete");
  }
  // Returns a copy made under the lock, so a test can compare it while further calls may still be
  // recorded.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Atomic because the callback may run on another thread than the test that reads it.
  std::atomic<bool> downloadedFileExisted{false};

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Keeps the main run loop turning while it waits, so work posted there can still run. The result
// says whether `done` came true within the time limit, which lets a hang fail an assertion instead
// of blocking the run.
bool spin(const std::function<bool()>& done) {
  return platform::RunLoop::main().runUntil(done, zvtest::kHangSeconds);
}

TEST(CRKURLSessionFacadeTest, RegisteredPlatformClassesGivePlatformObjects) {
  // Registered here explicitly, so the outcome does not depend on which tests ran earlier in the
  // process.
  platform::net::registerURLSessionClasses();
  auto configuration = CRKURLSessionConfiguration::defaultSessionConfiguration();
  EXPECT_TRUE(configuration->isPlatform());
  auto session = CRKURLSession::sessionWithConfiguration(configuration);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isPlatform());
  auto background = CRKURLSessionConfiguration::backgroundSessionConfiguration("kits.background");
  ASSERT_TRUE(background);
  EXPECT_EQ(background->identifier(), "kits.background");
  // The platform settings make the session a background one.
  EXPECT_EQ(background->settings().identifier, "kits.background");
  // The setter is called on the facade and the value read from the platform settings, which shows
  // that it is passed through.
  background->setSessionSendsLaunchEvents(false);
  EXPECT_FALSE(background->settings().sessionSendsLaunchEvents);

  zvtest::LoopbackServer server;
  server.on("GET", "/", zvtest::Reply::text("hello"));
  std::atomic<bool> done{false};
  std::string body;
  session
      ->dataTaskWithRequest(*URLRequest::fromString(server.url("/")),
                            [&](std::optional<platform::Data> data,
                                std::shared_ptr<const HTTPURLResponse>, platform::OptionalError) {
                              // The plain string is written before the atomic flag is set and read
                              // only after the flag was seen, so the two threads never touch it at
                              // once.
                              body = data ? data->toString() : "";
                              done = true;
                            })
      ->resume();
  ASSERT_TRUE(spin([&] { return done.load(); }));
  EXPECT_EQ(body, "hello");
}

class CRKOwnSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::unregisterURLSessionClasses();
    server_.on("GET", "/", zvtest::Reply::text("hello"));
  }
  // Later tests in the same process may count on the platform classes.
  void TearDown() override { platform::net::registerURLSessionClasses(); }

  // The cast gives null when the facade returned another kind of session. The derived type is
  // needed for the task set and the queue that the tests look at.
  std::shared_ptr<CRKConnectionURLSession> makeSession(
      std::shared_ptr<CRKURLSessionDelegate> delegate) {
    auto configuration = CRKURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setHTTPAdditionalHeaders({{"Accept", "text/plain"}});
    return std::dynamic_pointer_cast<CRKConnectionURLSession>(
        CRKURLSession::sessionWithConfiguration(configuration, std::move(delegate)));
  }

  zvtest::TempHome home_;
  zvtest::LoopbackServer server_;
};

TEST_F(CRKOwnSessionTest, WithoutThePlatformClassesTheKitsOwnSessionIsMade) {
  auto configuration = CRKURLSessionConfiguration::defaultSessionConfiguration();
  EXPECT_FALSE(configuration->isPlatform());
  // The kits' own form has no background sessions, so the result is null, as it is for a null
  // configuration.
  EXPECT_FALSE(CRKURLSessionConfiguration::backgroundSessionConfiguration("b"));
  EXPECT_FALSE(CRKURLSession::sessionWithConfiguration(nullptr));
  auto bare = CRKURLSession::sessionWithConfiguration(configuration);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->isPlatform());
  // Without a delegate there is no delegate queue; the session made below with one has it.
  EXPECT_FALSE(bare->delegateQueue());

  auto session = makeSession(std::make_shared<RecordingDelegate>());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->queue()->label(), "vir.ezevirevadu.URLSession");
  ASSERT_TRUE(session->delegateQueue());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(session->delegateQueue()->name().rfind("CRKURLSession 0x", 0), 0u);
  // One operation at a time keeps the delegate calls in order, which the exact sequences compared
  // in the other tests rely on.
  EXPECT_EQ(session->delegateQueue()->maxConcurrentOperationCount(), 1);
  // The Accept header was set on the configuration inside makeSession(), so this separate one and
  // its copy hold none.
  EXPECT_EQ(configuration->copy()->HTTPAdditionalHeaders().size(), 0u);
  EXPECT_FALSE(configuration->sessionSendsLaunchEvents());
}

TEST_F(CRKOwnSessionTest, HandlerTasksSkipTheDelegateYetLeaveTheSet) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = makeSession(delegate);
  URLRequest request = *URLRequest::fromString(server_.url("/"));
  // The session's configuration also sets Accept. The server is expected to see both values
  // joined, the request's own first.
  request.setValue("application/json", "Accept");
  std::atomic<bool> done{false};
  std::string body;
  auto task = session->dataTaskWithRequest(
      request, [&](std::optional<platform::Data> data, std::shared_ptr<const HTTPURLResponse> r,
                   platform::OptionalError error) {
        body = data ? data->toString() : "";
        EXPECT_EQ(r->statusCode(), 200);
        EXPECT_FALSE(error);
        done = true;
      });
  // A task belongs to the set from its creation, before it is resumed.
  EXPECT_EQ(session->taskSetCount(), 1u);
  task->resume();
  // A second resume must not send the request again; the request count of 1 below checks this.
  task->resume();
  // Waits for both conditions, since the handler's end and the removal from the set need not
  // coincide.
  ASSERT_TRUE(spin([&] { return done.load() && session->taskSetCount() == 0; }));
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(server_.lastRequest().header("Accept"), "application/json,text/plain");
  EXPECT_EQ(server_.requestCount(), 1u);
  // Without draining the queue, a delegate call still waiting there would be missed and the empty
  // record would prove nothing.
  session->delegateQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(delegate->calls().empty());

  // The same request without a handler reports to the delegate instead.
  auto plain = session->dataTaskWithRequest(request);
  plain->resume();
  ASSERT_TRUE(spin([&] { return session->taskSetCount() == 0; }));
  session->delegateQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"response", "data", "complete"}));
}

TEST_F(CRKOwnSessionTest, DownloadFileLivesUntilTheHandlerOrDelegateReturns) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = makeSession(delegate);
  std::string location;
  std::atomic<bool> done{false};
  session
      ->downloadTaskWithRequest(
          *URLRequest::fromString(server_.url("/")),
          [&](std::optional<platform::URL> url, std::shared_ptr<const HTTPURLResponse>,
              platform::OptionalError error) {
            // The path is kept so that the file can be looked for again after the handler has
            // returned.
            location = url->path();
            EXPECT_EQ(platform::FileIO::read(location)->toString(), "hello");
            done = true;
          })
      ->resume();
  ASSERT_TRUE(spin([&] { return done.load() && session->taskSetCount() == 0; }));
  EXPECT_FALSE(*platform::FileIO::exists(location));

  auto task = session->downloadTaskWithURL(*platform::URL::fromString(server_.url("/")));
  task->resume();
  ASSERT_TRUE(spin([&] { return session->taskSetCount() == 0; }));
  session->delegateQueue()->waitUntilAllOperationsAreFinished();
  // A download reports its file in place of the data.
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"response", "downloaded", "complete"}));
  EXPECT_TRUE(delegate->downloadedFileExisted);
  EXPECT_FALSE(*platform::FileIO::exists(
      std::static_pointer_cast<CRKURLSessionDownloadTask>(task)->temporaryFileURL().path()));
}

TEST_F(CRKOwnSessionTest, CancelAndInvalidateStopEverythingSilently) {
  server_.on("GET", "/held", [](const zvtest::RecordedRequest&) {
    zvtest::Reply reply = zvtest::Reply::text("late");
    // The held reply keeps both transfers open until they are cancelled.
    reply.hold = true;
    return reply;
  });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = makeSession(delegate);
  std::atomic<bool> called{false};
  auto task = session->dataTaskWithRequest(
      *URLRequest::fromString(server_.url("/held")),
      [&](std::optional<platform::Data>, std::shared_ptr<const HTTPURLResponse>,
          platform::OptionalError) { called = true; });
  task->resume();
  auto other = session->dataTaskWithRequest(*URLRequest::fromString(server_.url("/held")));
  other->resume();
  // Both requests must have reached the server first, or the cancelling would only meet tasks that
  // had not got that far.
  ASSERT_TRUE(spin([&] { return server_.requestCount() == 2; }));
  task->cancel();
  session->invalidateAndCancel();
  EXPECT_FALSE(session->delegate());
  // Released only after the cancelling, so a reply that still got through would show up as a call.
  server_.releaseHeldReplies();
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed 0.3
  // seconds to give a stray call time to arrive.
  platform::RunLoop::main().runFor(0.3);
  EXPECT_FALSE(called);
  EXPECT_TRUE(delegate->calls().empty());

  std::atomic<bool> listed{false};
  // An invalidated session still answers this call, with three empty lists.
  session->getTasksWithCompletionHandler([&](auto data, auto upload, auto download) {
    EXPECT_TRUE(data.empty() && upload.empty() && download.empty());
    listed = true;
  });
  session->delegateQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(listed);
}

}  // namespace
