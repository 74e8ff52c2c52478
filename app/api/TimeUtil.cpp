/*
 * Asks the system zone for its offset at a future date, so a coming daylight-saving change already
 * counts.
 */
#include "app/api/TimeUtil.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/TimeZone.h"

float TimeUtil::timeZoneOffset() {
  const platform::Date later = platform::Clock::current()->now().addingTimeInterval(5'184'000);
  // Dividing as float keeps part hours: 19,800 seconds give 5.5.
  return static_cast<float>(platform::TimeZone::systemTimeZone().secondsFromGMT(later)) / 3600.0f;
}
