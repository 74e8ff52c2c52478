/*
 * Stores a time as one double of seconds and converts to and from Unix time by a fixed offset, so
 * comparing and shifting dates is plain arithmetic.
 */
#pragma once

#include <compare>

namespace platform {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the platform's reference date.
class Date {
 public:
  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double kReferenceSinceUnix = 978307200.0;

  constexpr Date() = default;
  static constexpr Date fromReference(double seconds) { return Date(seconds); }
  // Unix time 1,700,000,000 is stored as 721,692,800.
  static constexpr Date fromUnix(double seconds) { return Date(seconds - kReferenceSinceUnix); }
  static constexpr Date distantPast() { return Date(-63114076800.0); }
  static constexpr Date distantFuture() { return Date(63113904000.0); }

  constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
  constexpr double timeIntervalSince1970() const { return seconds_ + kReferenceSinceUnix; }
  constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
  constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

  // The order is that of double, hence partial: a Date holding NaN is neither less than, equal to
  // nor greater than another.
  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

}  // namespace platform
