#pragma once

#include <cstdint>

// A mark on the monotonic clock; the program's load mark is taken by a static initializer.
std::uint64_t CRKProfileMark();
// Milliseconds from the mark to now.
double CRKProfileEndInterval(std::uint64_t mark);
// The same with a timebase of numerator / denominator nanoseconds per tick (0 for a zero
// denominator).
double CRKProfileEndIntervalWithTimebase(std::uint64_t mark, std::uint32_t numerator,
                                         std::uint32_t denominator);
// Milliseconds since the program image loaded.
double CRKProfileMillisecondsSinceLoad();
