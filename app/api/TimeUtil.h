#pragma once

// Time-zone facts sent with the push token.
class TimeUtil {
 public:
  // The system time zone's offset from GMT in hours (3.0 east, -4.5 west) as it will be 60 days
  // from now on the Clock.
  static float timeZoneOffset();
};
