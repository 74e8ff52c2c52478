/*
 * Checks that an uncaught exception becomes a fatal hit and still reaches the handler installed
 * before. Since such an exception ends the process, those tests throw in a child process and judge
 * it by its error output or by the requests a collector in the parent received. Installing and
 * uninstalling are tested in the process itself, as is the view controller that sends a screen
 * view on each appearance.
 */
#include "analytics/ANLUncaughtExceptionHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLCompressionUtil.h"
#include "analytics/ANLRecordingSender_test.h"
#include "analytics/ANLTrackedViewController.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

using platform::Value;

namespace {

// Writes to stderr because that is the stream a death test matches its pattern against.
void previousHandler(const platform::Exception* exception) {
  std::fprintf(stderr, "previous handler got %s\n", exception->name().c_str());
}

// Only its address matters: it plays the part of a handler installed after ours.
void otherHandler(const platform::Exception*) {}

// Prints each hit as it is queued.
class PrintingSender : public ANLRecordingSender {
 public:
  void queueDispatch(platform::ValueMap parameters) override {
    Value hit(parameters);
    // The description is cut to 30 characters after its full size. The 21-letter exception name, a
    // line break, "Trace:" and another line break take 29 of them, so the pattern below can match
    // the start of the text whatever the trace holds.
    std::fprintf(stderr, "hit t=%s exf=%s exd=%zu:%s\n", hit["&t"].stringOr("").c_str(),
                 hit["&exf"].stringOr("").c_str(), hit["&exd"].stringOr("").size(),
                 hit["&exd"].stringOr("").substr(0, 30).c_str());
  }
  void dispatch() override { std::fprintf(stderr, "dispatch\n"); }
};

// A handler installed before ours (the crash recorder's, in the app) still gets the exception,
// after our fatal hit was handed on and dispatched.
TEST(ANLUncaughtExceptionHandlerDeathTest, SendsOneFatalHitThenChainsToThePreviousHandler) {
  // In this style the child starts the program afresh and runs this test from its beginning,
  // instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        zvtest::TempHome home;
        ANL::setDispatcherFactory([] { return std::make_shared<PrintingSender>(); });
        platform::setUncaughtExceptionHandler(previousHandler);
        auto anl = ANL::sharedInstance();
        anl->trackerWithTrackingId("TR-1");
        anl->setTrackUncaughtExceptions(true);
        std::thread([] {
          // Nothing on this thread catches the exception, so the runtime terminates the process.
          // The previous handler has to be set before tracking is turned on, since installing
          // remembers whichever handler is current then.
          throw platform::Exception("IllegalStateException", "the state is bad");
        }).join();
      },
      "hit t=exception exf=1 exd=[0-9]+:IllegalStateException\nTrace:\n.*"
      "dispatch\n.*previous handler got IllegalStateException");
}

// The real dispatcher in a child process that throws on a thread: the collector in this process
// has the fatal hit before the child ends. The child runs this test again from the start, so the
// collector's address reaches it through the environment and it makes no collector of its own.
TEST(ANLUncaughtExceptionHandlerDeathTest, TheFatalHitReachesTheCollectorBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kCollectorVariable = "ZV_TEST_FATAL_HIT_COLLECTOR";
  std::unique_ptr<zvtest::LoopbackServer> collector;
  if (!std::getenv(kCollectorVariable)) {
    collector = std::make_unique<zvtest::LoopbackServer>();
    // Both paths are answered for any method, so the test does not depend on whether the
    // dispatcher sends the hit singly or in a batch.
    collector->on("*", "/collect", zvtest::Reply::text(""));
    collector->on("*", "/batch", zvtest::Reply::text(""));
    ::setenv(kCollectorVariable, collector->baseURL().c_str(), 1);
  }
  EXPECT_DEATH(
      {
        zvtest::TempHome home;
        ANL::setDispatcherFactory(nullptr);
        auto anl = ANL::sharedInstance();
        auto dispatcher = std::dynamic_pointer_cast<ANLBatchingDispatcher>(anl->dispatcher());
        const std::string url = std::getenv(kCollectorVariable);
        dispatcher->setCollectionURLs(url, url);
        anl->trackerWithTrackingId("TR-1");
        anl->setTrackUncaughtExceptions(true);
        std::thread([] {
          throw platform::Exception("IllegalStateException", "the state is bad");
        }).join();
      },
      "");
  ::unsetenv(kCollectorVariable);
  // If the variable was already set when the parent started, no collector was made; this stops the
  // test before the pointer is used.
  ASSERT_TRUE(collector);
  bool found = false;
  for (const auto& request : collector->requests()) {
    // A hit can arrive in a query, in a compressed body or in a plain one. When inflating fails,
    // the body is searched as it came. The output limit is 1 MiB.
    auto inflated = ANLCompressionUtil::inflate(platform::Data::fromString(request.body), 1 << 20);
    const std::string lines = request.method == "GET" ? request.query
                              : inflated              ? inflated->toString()
                                                      : request.body;
    // Both marks must be in the same request, and a match is kept while the remaining requests are
    // looked at.
    found = found || (lines.find("t=exception") != std::string::npos &&
                      lines.find("exf=1") != std::string::npos);
  }
  EXPECT_TRUE(found) << collector->requestCount() << " request(s)";
}

// The second install finds our handler current and returns. If it remembered that one instead,
// uninstalling would put our own handler back and the chain to the previous one would be lost.
TEST(ANLUncaughtExceptionHandlerTest, InstallingRemembersTheHandlerFoundOnlyOnce) {
  auto original = platform::getUncaughtExceptionHandler();
  platform::setUncaughtExceptionHandler(previousHandler);
  ANLInstallUncaughtExceptionHandler();
  ANLInstallUncaughtExceptionHandler();
  EXPECT_EQ(platform::getUncaughtExceptionHandler(), &ANLUncaughtExceptionHandler);
  ANLUninstallUncaughtExceptionHandler();
  EXPECT_EQ(platform::getUncaughtExceptionHandler(), &previousHandler);

  // Another handler replaced ours: uninstalling leaves it in place.
  ANLInstallUncaughtExceptionHandler();
  platform::setUncaughtExceptionHandler(otherHandler);
  ANLUninstallUncaughtExceptionHandler();
  EXPECT_EQ(platform::getUncaughtExceptionHandler(), &otherHandler);
  // The handler belongs to the whole process, so the one found at the start is put back for later
  // tests.
  platform::setUncaughtExceptionHandler(original);
}

// Gives each test a singleton whose dispatcher records hits. The temporary home is a member, so it
// exists before the set-up and outlasts the tear-down, and both resets work on files inside it.
class ANLTrackedViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ANL::setDispatcherFactory([this] {
      sender_ = std::make_shared<ANLRecordingSender>();
      return sender_;
    });
    // Drops a dispatcher left by an earlier test, so that the next use calls the factory above and
    // fills in the sender.
    ANL::sharedInstance()->reset();
  }
  void TearDown() override {
    ANL::sharedInstance()->reset();
    // The factory captures this fixture, which is about to be destroyed, so it must not stay
    // installed.
    ANL::setDispatcherFactory(nullptr);
  }
  zvtest::TempHome home_;
  std::shared_ptr<ANLRecordingSender> sender_;
};

TEST_F(ANLTrackedViewControllerTest, EachAppearanceSendsAScreenViewNamedOnTheTracker) {
  auto tracker = ANL::sharedInstance()->trackerWithTrackingId("TR-1");
  auto controller = std::make_shared<ANLTrackedViewController>();
  // Without a screen name an appearance sends nothing.
  controller->viewDidAppear(false);
  EXPECT_TRUE(sender_->hits().empty());

  controller->setScreenName("Main");
  controller->viewDidAppear(false);
  ASSERT_EQ(sender_->hits().size(), 1u);
  EXPECT_EQ(sender_->lastHit()["&t"], Value("screenview"));
  EXPECT_EQ(sender_->lastHit()["&cd"], Value("Main"));
  // The name was set on the tracker and not just on the one hit, so a later event carries it too.
  tracker->send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()["&cd"], Value("Main"));

  // A tracker of its own takes the place of the default one.
  auto own = ANL::sharedInstance()->trackerWithTrackingId("TR-2");
  controller->setTracker(own);
  controller->setScreenName("Other");
  controller->viewDidAppear(true);
  EXPECT_EQ(sender_->lastHit()["&tid"], Value("TR-2"));
  // "Other" went to the controller's own tracker, so the default one still holds "Main".
  EXPECT_EQ(tracker->get("&cd"), "Main");
}

}  // namespace
