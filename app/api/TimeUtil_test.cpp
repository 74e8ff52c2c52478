/*
 * Sets the process's TZ variable and a fake clock for each row and compares the offset in hours.
 * The rows include half-hour zones and a date whose offset changes within the 60 days.
 */
#include "app/api/TimeUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/FakeClockScope.h"

namespace {

TEST(TimeUtilTest, TimeZoneOffsetIsTheOneSixtyDaysAhead) {
  const char* previous = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer from getenv.
  const std::string saved = previous ? previous : "";
  struct Case {
    const char* zone;
    double unixNow;
    float hours;
  };
  const Case cases[] = {
      {"Asia/Kolkata", 1'700'000'000, 5.5f},
      {"America/St_Johns", 1'700'000'000, -3.5f},  // mid-November: 60 days on is winter time
      {"America/New_York", 1'705'708'800, -4.0f},  // 20 Jan: 60 days on is summer time
  };
  for (auto& c : cases) {
    setenv("TZ", c.zone, 1);
    zvtest::FakeClockScope clock(platform::Date::fromUnix(c.unixNow));
    EXPECT_FLOAT_EQ(TimeUtil::timeZoneOffset(), c.hours) << c.zone;
  }
  // TZ belongs to the whole process, so other tests would see a changed value.
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

}  // namespace
