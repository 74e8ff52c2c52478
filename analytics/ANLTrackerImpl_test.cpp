#include "analytics/ANLTrackerImpl.h"

#include <gtest/gtest.h>

#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLRecordingSender_test.h"
#include "analytics/ANLUsageTracker.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"

using platform::Value;
using platform::ValueMap;

namespace {

class ANLTrackerImplTest : public ::testing::Test {
 protected:
  void SetUp() override { ANLUsageTracker::getUsageSequence(); }

  std::size_t sendEvents(int count) {
    std::size_t before = sender_->hits().size();
    for (int i = 0; i < count; ++i) tracker_.send({{"&t", "event"}});
    return sender_->hits().size() - before;
  }

  zvtest::FakeClockScope clock_;
  std::shared_ptr<ANLRecordingSender> sender_ = std::make_shared<ANLRecordingSender>();
  ANLTrackerImpl tracker_{sender_, "T"};
};

TEST_F(ANLTrackerImplTest, TokenBucketPassesABurstOfSixtyThenOneHitEveryTwoSeconds) {
  zvtest::LogCapture log;
  ANLLog::logger()->setLogLevel(kANLLogLevelInfo);
  EXPECT_EQ(sendEvents(60), 60u);
  EXPECT_EQ(sendEvents(1), 0u);
  EXPECT_EQ(log.count("Excessive tracking detected and throttled."), 1u);

  // Transactions and items are never throttled and spend nothing.
  tracker_.send({{"&t", "transaction"}});
  tracker_.send({{"&t", "item"}});
  EXPECT_EQ(sender_->hits().size(), 62u);

  struct Case {
    double wait;
    std::size_t passed;
  };
  // Credits refill at half a credit a second and partial credits add up; a refused hit still
  // moves the time of the last hit.
  for (Case c : std::vector<Case>{{2.0, 1}, {1.0, 0}, {1.0, 1}, {0.5, 0}, {10.0, 5}}) {
    clock_.advance(c.wait);
    std::size_t passed = 0;
    for (int i = 0; i < 10; ++i) passed += sendEvents(1);
    EXPECT_EQ(passed, c.passed) << "after waiting " << c.wait;
  }

  // A long pause fills the bucket again, but never past sixty.
  clock_.advance(3600);
  EXPECT_EQ(sendEvents(61), 60u);
  ANLLog::setLogger(nullptr);
}

TEST_F(ANLTrackerImplTest, ScreenViewsAndUntypedHitsAdvanceTheScreenCounter) {
  zvtest::LogCapture log;
  struct Case {
    ValueMap hit;
    int advance;
  };
  const std::vector<Case> cases = {
      {{{"&t", "screenview"}}, 1},
      {{{"&t", "appview"}}, 1},
      {{{"&t", "event"}}, 0},
      {{{"&t", Value(3)}}, 0},  // a type that is not a string never counts
      {{}, 1},                  // no type on the hit nor on the tracker
  };
  for (const auto& c : cases) {
    std::int32_t before = ANLTrackerModel::screenCounter();
    tracker_.send(c.hit);
    EXPECT_EQ(ANLTrackerModel::screenCounter() - before, c.advance) << Value(c.hit).description();
    EXPECT_EQ(sender_->lastHit()[kANLScreenCounter],
              Value(std::to_string(ANLTrackerModel::screenCounter())));
  }
  EXPECT_EQ(sender_->hits().size(), cases.size());       // untyped hits still go out...
  EXPECT_EQ(log.count("Bad or missing hit type."), 2u);  // ...with a warning

  // A tracker whose own "&t" is an event does not count hits without a type.
  tracker_.set("&t", "event");
  std::int32_t before = ANLTrackerModel::screenCounter();
  tracker_.send({});
  EXPECT_EQ(ANLTrackerModel::screenCounter(), before);

  ANLTrackerModel::setScreenCounter(2'147'483'647);
  tracker_.send({{"&t", "screenview"}});
  EXPECT_EQ(sender_->lastHit()[kANLScreenCounter], Value("1"));
}

TEST_F(ANLTrackerImplTest, HitsCarryTheTrackersParametersWithoutChangingThem) {
  tracker_.set("&tid", "TR-1");
  tracker_.set("&cd", "Main");
  tracker_.send({{"&t", "event"}, {"&cd", "Other"}, {"&ec", "c"}});
  Value hit = sender_->lastHit();
  EXPECT_EQ(hit["&tid"], Value("TR-1"));
  EXPECT_EQ(hit["&cd"], Value("Other"));
  EXPECT_EQ(tracker_.get("&cd"), "Main");
  EXPECT_FALSE(tracker_.get("&ec"));
  // Computed values answer get as well; cleared ones stay as the marker.
  EXPECT_EQ(tracker_.get("&ds"), "app");
  tracker_.set("&cd", std::nullopt);
  EXPECT_FALSE(tracker_.get("&cd"));
  tracker_.send({{"&t", "event"}});
  ASSERT_NE(sender_->lastHit().asMap()->find("&cd"), nullptr);
  EXPECT_TRUE(sender_->lastHit()["&cd"].isNull());
}

TEST_F(ANLTrackerImplTest, EachHitThatPassesTakesTheUsageLettersRecordedSinceTheLast) {
  tracker_.send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(".L"));
  tracker_.set("&cd", "x");
  tracker_.get("&cd");
  tracker_.send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(".KJL"));
  // The SDK's own calls record nothing.
  tracker_.anl_set("&cd", "y");
  tracker_.anl_send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(""));
}

TEST(ANLTrackerImplCreationTest, ATrackerNeedsADispatcher) {
  zvtest::LogCapture log;
  EXPECT_EQ(ANLTrackerImpl::trackerWithDispatcher(nullptr, "T"), nullptr);
  EXPECT_TRUE(log.contains("initialization failed: dispatcher is required."));
}

}  // namespace
