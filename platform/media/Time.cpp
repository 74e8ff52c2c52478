/*
 * Does arithmetic on times held as integer fractions, with flags for the infinities, indefinite
 * and invalid. A sum first brings both operands to a common scale, a difference is a sum with the
 * second operand negated, and a comparison multiplies crosswise without rescaling. Intersecting
 * ranges builds on these operators.
 */
#include "platform/media/Time.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform::media {

namespace {

constexpr std::int64_t kMaxTimescale = std::numeric_limits<std::int32_t>::max();

// Rounds a / b (b > 0) half away from zero.
std::int64_t roundedDivide(__int128 a, __int128 b) {
  // Integer division cuts towards zero, so half of b is added to the magnitude first: 7 / 2 gives
  // 4 and -7 / 2 gives -4.
  __int128 half = b / 2;
  return static_cast<std::int64_t>(a >= 0 ? (a + half) / b : -((-a + half) / b));
}

// The scale both times can be expressed at: their least common multiple when it fits, else the
// larger scale (with rounding).
std::int32_t commonScale(std::int32_t a, std::int32_t b) {
  if (a == b) return a;
  // Scales 600 and 44100 meet at 88200, where both convert without rounding.
  std::int64_t lcm = std::lcm<std::int64_t>(a, b);
  return lcm <= kMaxTimescale ? static_cast<std::int32_t>(lcm) : std::max(a, b);
}

// Sorts times by kind; 2 is the numeric kind, the one rank whose members are then compared by
// value.
int rank(const Time& t) {
  if (!t.isValid()) return 0;
  if (t.isNegativeInfinity()) return 1;
  if (t.isPositiveInfinity()) return 3;
  if (t.isIndefinite()) return 4;
  return 2;
}

}  // namespace

Time Time::makeWithSeconds(double seconds, std::int32_t preferredTimescale) {
  if (std::isnan(seconds) || preferredTimescale <= 0) return invalid();
  if (std::isinf(seconds)) {
    return seconds > 0 ? positiveInfinity() : Time{0, 1, kValid | kNegativeInfinity};
  }
  return make(static_cast<std::int64_t>(std::llround(seconds * preferredTimescale)),
              preferredTimescale);
}

double Time::seconds() const {
  if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
  if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value) / timescale;
}

Time Time::convertScale(std::int32_t newTimescale) const {
  // An infinite, indefinite or invalid time passes through unchanged, unless the new scale is
  // itself unusable.
  if (!isNumeric() || newTimescale <= 0) return newTimescale > 0 ? *this : invalid();
  if (newTimescale == timescale) return *this;
  return make(roundedDivide(static_cast<__int128>(value) * newTimescale, timescale), newTimescale);
}

Time operator+(Time a, Time b) {
  if (!a.isValid() || !b.isValid()) return Time::invalid();
  if (a.isIndefinite() || b.isIndefinite()) return Time::indefinite();
  if (a.isPositiveInfinity() || b.isPositiveInfinity()) {
    return (a.isNegativeInfinity() || b.isNegativeInfinity()) ? Time::invalid()
                                                              : Time::positiveInfinity();
  }
  if (a.isNegativeInfinity() || b.isNegativeInfinity()) return a.isNegativeInfinity() ? a : b;
  std::int32_t scale = commonScale(a.timescale, b.timescale);
  return Time::make(a.convertScale(scale).value + b.convertScale(scale).value, scale);
}

Time operator-(Time a, Time b) {
  // Infinity lives in the flags, so negating the value would not reverse it.
  if (b.isPositiveInfinity())
    b = Time{0, 1, Time::kValid | Time::kNegativeInfinity};
  else if (b.isNegativeInfinity())
    b = Time::positiveInfinity();
  else
    b.value = -b.value;
  return a + b;
}

std::strong_ordering operator<=>(const Time& a, const Time& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb || ra != 2) return ra <=> rb;
  // 1/2 and 300/600 both come to 600 and so are equal. A 64-bit value times a 32-bit scale fits in
  // 128 bits.
  return static_cast<__int128>(a.value) * b.timescale <=>
         static_cast<__int128>(b.value) * a.timescale;
}

TimeRange TimeRange::intersection(const TimeRange& other) const {
  Time s = std::max(start, other.start);
  Time e = std::min(end(), other.end());
  // Ranges 0..1 and 2..3 give s = 2 and e = 1; raising e to 2 makes the length zero instead of
  // negative.
  if (e < s) e = s;
  return fromStartToEnd(s, e);
}

}  // namespace platform::media
