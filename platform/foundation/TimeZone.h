#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"

namespace platform {

// A time zone by its database name ("Europe/Berlin", "GMT").
class TimeZone {
 public:
  // nullopt for a name the time-zone database does not know.
  static std::optional<TimeZone> named(std::string_view name);
  static TimeZone gmt();
  // The system's zone (TZ, else the system setting).
  static TimeZone systemTimeZone();
  // A fixed offset, named like "GMT+0130".
  static TimeZone forSecondsFromGMT(int seconds);

  const std::string& name() const { return name_; }
  int secondsFromGMT(Date date) const;
  // Short name at that date ("CET", "GMT+1"), in en_US.
  std::string abbreviation(Date date) const;

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace platform
