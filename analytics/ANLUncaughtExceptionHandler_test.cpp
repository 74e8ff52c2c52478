#include "analytics/ANLUncaughtExceptionHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "analytics/ANL.h"
#include "analytics/ANLRecordingSender_test.h"
#include "analytics/ANLTrackedViewController.h"
#include "testing/TempHome.h"

using platform::Value;

namespace {

void previousHandler(const platform::Exception* exception) {
  std::fprintf(stderr, "previous handler got %s\n", exception->name().c_str());
}

void otherHandler(const platform::Exception*) {}

// Prints each hit as it is queued.
class PrintingSender : public ANLRecordingSender {
 public:
  void queueDispatch(platform::ValueMap parameters) override {
    Value hit(parameters);
    std::fprintf(stderr, "hit t=%s exf=%s exd=%zu:%s\n", hit["&t"].stringOr("").c_str(),
                 hit["&exf"].stringOr("").c_str(), hit["&exd"].stringOr("").size(),
                 hit["&exd"].stringOr("").substr(0, 30).c_str());
  }
  void dispatch() override { std::fprintf(stderr, "dispatch\n"); }
};

// A handler installed before ours (the crash recorder's, in the app) still gets the exception,
// after our fatal hit was handed on and dispatched.
TEST(ANLUncaughtExceptionHandlerDeathTest, SendsOneFatalHitThenChainsToThePreviousHandler) {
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
          throw platform::Exception("IllegalStateException", "the state is bad");
        }).join();
      },
      "hit t=exception exf=1 exd=[0-9]+:IllegalStateException\nTrace:\n.*"
      "dispatch\n.*previous handler got IllegalStateException");
}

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
  platform::setUncaughtExceptionHandler(original);
}

class ANLTrackedViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ANL::setDispatcherFactory([this] {
      sender_ = std::make_shared<ANLRecordingSender>();
      return sender_;
    });
    ANL::sharedInstance()->reset();
  }
  void TearDown() override {
    ANL::sharedInstance()->reset();
    ANL::setDispatcherFactory(nullptr);
  }
  zvtest::TempHome home_;
  std::shared_ptr<ANLRecordingSender> sender_;
};

TEST_F(ANLTrackedViewControllerTest, EachAppearanceSendsAScreenViewNamedOnTheTracker) {
  auto tracker = ANL::sharedInstance()->trackerWithTrackingId("TR-1");
  auto controller = std::make_shared<ANLTrackedViewController>();
  controller->viewDidAppear(false);
  EXPECT_TRUE(sender_->hits().empty());

  controller->setScreenName("Main");
  controller->viewDidAppear(false);
  ASSERT_EQ(sender_->hits().size(), 1u);
  EXPECT_EQ(sender_->lastHit()["&t"], Value("screenview"));
  EXPECT_EQ(sender_->lastHit()["&cd"], Value("Main"));
  tracker->send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()["&cd"], Value("Main"));

  // A tracker of its own takes the place of the default one.
  auto own = ANL::sharedInstance()->trackerWithTrackingId("TR-2");
  controller->setTracker(own);
  controller->setScreenName("Other");
  controller->viewDidAppear(true);
  EXPECT_EQ(sender_->lastHit()["&tid"], Value("TR-2"));
  EXPECT_EQ(tracker->get("&cd"), "Main");
}

}  // namespace
