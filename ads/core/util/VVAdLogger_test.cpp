/*
 * Checks which levels reach the log at a given threshold, how the lines look, and that the macro
 * skips building a message nobody will see. Output is read back through a log capture owned by the
 * fixture.
 */
#include "ads/core/util/VVAdLogger.h"

#include <gtest/gtest.h>

#include "testing/LogCapture.h"

namespace {

class VVAdLoggerTest : public ::testing::Test {
 protected:
  // The threshold outlives the test, so it is put back to its starting value for the next one.
  ~VVAdLoggerTest() override { VVAdLogger::setLogLevel(2); }
  zvtest::LogCapture log_;
};

TEST_F(VVAdLoggerTest, WritesLevelsUpToTheThresholdWithTheirTags) {
  struct Case {
    int threshold;
    int level;
    const char* expected;  // nullptr: nothing written
  };
  // Levels 0, 1 and 7 pass without a tag when the threshold allows them.
  const Case cases[] = {
      {2, 0, "[VVAdNetworkLog/VVCache:7] m"},         {2, 1, "[VVAdNetworkLog/VVCache:7] m"},
      {2, 2, "[VVAdNetworkLog/VVCache:7 <error>] m"}, {2, 3, nullptr},
      {2, 5, nullptr},                                {2, 7, nullptr},
      {6, 3, "[VVAdNetworkLog/VVCache:7 <warn>] m"},  {6, 4, "[VVAdNetworkLog/VVCache:7 <log>] m"},
      {6, 5, "[VVAdNetworkLog/VVCache:7 <debug>] m"},
      {6, 6, "[VVAdNetworkLog/VVCache:7 <verbose>] m"},
      {6, 7, nullptr},                                {8, 7, "[VVAdNetworkLog/VVCache:7] m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << "/" << c.level);
    log_.clear();
    VVAdLogger::setLogLevel(c.threshold);
    VVAdLogger::logAtLevel(c.level, "/src/ads/core/util/VVCache.m", 7, "m");
    if (c.expected) {
      EXPECT_EQ(log_.texts(), std::vector<std::string>{c.expected});
    } else {
      EXPECT_TRUE(log_.texts().empty());
    }
  }
}

TEST_F(VVAdLoggerTest, ALineAboveTheThresholdBuildsNoMessage) {
  int built = 0;
  auto message = [&] {
    ++built;
    return std::string("detail");
  };
  // The threshold is still 2 here, so level 5 must not even evaluate the argument.
  VVAdLog(5, message());
  EXPECT_EQ(built, 0);
  VVAdLogger::setLogLevel(6);
  VVAdLog(5, message());
  EXPECT_EQ(built, 1);
  ASSERT_EQ(log_.texts().size(), 1u);
  // Only the two ends are compared, leaving the line number between them free to change.
  EXPECT_TRUE(log_.texts()[0].starts_with("[VVAdNetworkLog/VVAdLogger_test:"));
  EXPECT_TRUE(log_.texts()[0].ends_with(" <debug>] detail"));
}

}  // namespace
