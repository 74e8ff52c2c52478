/*
 * Checks which value wins in a built dictionary, what replaces a client id, how a copy relates to
 * its source and when the change count restarts. The fixture gives each test a new model and
 * store. Languages, clock and cache buster are shared by the process, so the tests put the first
 * two back and compare the last only by its step.
 */
#include "analytics/ANLTrackerModel.h"

#include <gtest/gtest.h>

#include "analytics/ANLHitKeys.h"
#include "analytics/ANLMemoryClientIdStore.h"
#include "platform/app/DeviceFacts.h"
#include "testing/FakeClockScope.h"

using platform::Value;
using platform::ValueMap;

namespace {

class ANLTrackerModelTest : public ::testing::Test {
 protected:
  // Declared before model_, whose initializer uses it.
  std::shared_ptr<ANLMemoryClientIdStore> store_ = std::make_shared<ANLMemoryClientIdStore>();
  ANLTrackerModel model_{store_};
};

TEST_F(ANLTrackerModelTest, BuildsEveryRequiredAndForcedParameter) {
  platform::DeviceFacts::shared().setPreferredLanguages({"de-DE"});
  model_.setValue("TR-1", "&tid");
  model_.setValue("2", "&v");  // forced values win over the tracker's
  Value hit(model_.buildDictionary());
  // The hit is already built, so the languages can be reset before the checks.
  platform::DeviceFacts::shared().reset();

  EXPECT_EQ(hit["&tid"], Value("TR-1"));
  EXPECT_EQ(hit["&v"], Value("1"));
  EXPECT_EQ(hit["&_v"], Value("mi3.1.3"));
  EXPECT_EQ(hit["&ds"], Value("app"));
  EXPECT_EQ(hit["&ul"], Value("de-de"));
  EXPECT_EQ(hit["&sr"], Value("640x1136"));
  EXPECT_EQ(hit["&cid"], Value(store_->clientId()));
  EXPECT_EQ(hit["&_crc"], Value("0"));
  EXPECT_EQ(hit["anlVersion"], Value("3.13"));
  EXPECT_TRUE(hit["&a"].isString());
  EXPECT_TRUE(hit["&dm"].isString());
  EXPECT_EQ(hit.asMap()->find("&idfa"), nullptr);
  EXPECT_EQ(hit.asMap()->find("&ate"), nullptr);

  Value next(model_.buildDictionary());
  // The start is random, so only the step of one between two builds can be checked.
  EXPECT_EQ(std::stoull(*next["&z"].string()), std::stoull(*hit["&z"].string()) + 1);
}

TEST_F(ANLTrackerModelTest, AnEmptyOrClearedClientIdTakesTheStoresOne) {
  struct Case {
    Value cid;
    std::string sent;
  };
  for (const auto& c :
       std::vector<Case>{{"", store_->clientId()}, {Value(), store_->clientId()}, {"X", "X"}}) {
    model_.setValue(c.cid, "&cid");
    EXPECT_EQ(Value(model_.buildDictionary())["&cid"], Value(c.sent)) << c.cid.description();
  }
}

TEST_F(ANLTrackerModelTest, OverriddenCopiesLeaveTheModelAlone) {
  model_.setValue("Main", "&cd");
  auto copy = model_.copyWithOverride({{"&cd", "Other"}, {"&t", "event"}});
  EXPECT_EQ(copy->valueForKey("&cd"), Value("Other"));
  EXPECT_EQ(model_.valueForKey("&cd"), Value("Main"));
  // "&t" is neither stored nor computed, so the lookup is empty, unlike the null marker below.
  EXPECT_FALSE(model_.valueForKey("&t"));
  EXPECT_EQ(copy->dataStore(), store_);
  // A cleared parameter keeps its marker.
  model_.setValue(Value(), "&cd");
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(model_.valueForKey("&cd"));
  EXPECT_TRUE(model_.valueForKey("&cd")->isNull());
}

TEST_F(ANLTrackerModelTest, TheChangeCountRestartsAfterADay) {
  zvtest::FakeClockScope clock;
  double now = clock.now().timeIntervalSince1970();
  store_->setLastChangeTimeStamp(now - 100);
  store_->setIdfaChangeCount(3);
  EXPECT_EQ(model_.crc(), "3");
  EXPECT_EQ(store_->lastChangeTimeStamp(), now - 100);
  // The change is now 86'500 seconds old. Without the 100 seconds set above it would be exactly a
  // day old, and the count would not restart.
  clock.advance(86'400);
  EXPECT_EQ(model_.crc(), "0");
  EXPECT_EQ(store_->lastChangeTimeStamp(), now + 86'400);
}

}  // namespace
