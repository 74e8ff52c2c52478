#pragma once

#include <compare>
#include <cstdint>

namespace platform::media {

// A rational time, value / timescale seconds, as the platform's media layer counts time. Audio
// tracks use their sample rate as time scale, so a value counts sample frames.
struct Time {
  enum Flags : std::uint32_t {
    kValid = 1,
    kPositiveInfinity = 4,
    kNegativeInfinity = 8,
    kIndefinite = 16,
  };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;

  static constexpr Time make(std::int64_t value, std::int32_t timescale) {
    return timescale > 0 ? Time{value, timescale, kValid} : Time{};
  }
  static constexpr Time zero() { return Time{0, 1, kValid}; }
  static constexpr Time invalid() { return Time{}; }
  static constexpr Time positiveInfinity() { return Time{0, 1, kValid | kPositiveInfinity}; }
  static constexpr Time indefinite() { return Time{0, 1, kValid | kIndefinite}; }
  // Seconds rounded to the nearest value at the time scale.
  static Time makeWithSeconds(double seconds, std::int32_t preferredTimescale);

  bool isValid() const { return (flags & kValid) != 0; }
  bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity) != 0; }
  bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity) != 0; }
  bool isIndefinite() const { return isValid() && (flags & kIndefinite) != 0; }
  // Valid and finite.
  bool isNumeric() const {
    return isValid() && (flags & (kPositiveInfinity | kNegativeInfinity | kIndefinite)) == 0;
  }

  // NaN when invalid or indefinite, +/-infinity for the infinities.
  double seconds() const;
  // The same time at another scale, rounded to the nearest value.
  Time convertScale(std::int32_t newTimescale) const;

  friend Time operator+(Time a, Time b);
  friend Time operator-(Time a, Time b);
  // Orders numeric times by value; invalid < -inf < numeric < +inf < indefinite.
  friend std::strong_ordering operator<=>(const Time& a, const Time& b);
  friend bool operator==(const Time& a, const Time& b) { return (a <=> b) == 0; }
};

// A span of media time.
struct TimeRange {
  Time start = Time::zero();
  Time duration = Time::zero();

  static TimeRange make(Time start, Time duration) { return TimeRange{start, duration}; }
  static TimeRange fromStartToEnd(Time start, Time end) { return TimeRange{start, end - start}; }
  // The whole of any timeline: from zero, positive infinite length.
  static TimeRange all() { return TimeRange{Time::zero(), Time::positiveInfinity()}; }

  Time end() const { return start + duration; }
  bool isEmpty() const { return !duration.isValid() || duration.value == 0; }
  bool containsTime(Time t) const { return t >= start && t < end(); }
  // Both ends clipped to the other range; an empty range at the later start when they do not meet.
  TimeRange intersection(const TimeRange& other) const;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

}  // namespace platform::media
