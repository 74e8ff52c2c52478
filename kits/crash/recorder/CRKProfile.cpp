/*
 * Measures elapsed milliseconds as the difference between two nanosecond readings of the monotonic
 * clock, so setting the wall clock does not disturb them.
 */
#include "kits/crash/recorder/CRKProfile.h"

#include <time.h>

namespace {

// Taken when the program image loads (this file is linked with the controller's call of
// CRKProfileEndInterval).
const std::uint64_t gLoadMark = CRKProfileMark();

}  // namespace

std::uint64_t CRKProfileMark() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

double CRKProfileEndIntervalWithTimebase(std::uint64_t mark, std::uint32_t numerator,
                                         std::uint32_t denominator) {
  if (denominator == 0) return 0;
  std::uint64_t elapsed = CRKProfileMark() - mark;
  // Multiplying before dividing keeps the fraction: 10 ticks at 125/3 give 1250 / 3 = 416, where
  // dividing first would give 10 * 41 = 410.
  std::uint64_t nanoseconds = elapsed * numerator / denominator;
  return static_cast<double>(nanoseconds) / 1'000'000.0;
}

double CRKProfileEndInterval(std::uint64_t mark) { return CRKProfileEndIntervalWithTimebase(mark, 1, 1); }

double CRKProfileMillisecondsSinceLoad() { return CRKProfileEndInterval(gLoadMark); }
