#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace platform {

enum class DateFormatterStyle { None, Short, Medium, Long, Full };

// Formats and parses dates with a pattern ("yyyy-MM-dd'T'HH:mm:ss'Z'") or with date and time
// styles, in a locale and a time zone. Defaults: the current locale and the system time zone.
// Parsing is strict and must consume the whole text. Formatting and parsing are safe from
// several threads at once; configure the formatter before sharing it.
class DateFormatter {
 public:
  DateFormatter();
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  const std::string& dateFormat() const { return format_; }
  // Setting a pattern clears the styles.
  void setDateFormat(std::string format);
  void setDateStyle(DateFormatterStyle style);
  void setTimeStyle(DateFormatterStyle style);
  const Locale& locale() const { return locale_; }
  void setLocale(Locale locale);
  const TimeZone& timeZone() const { return timeZone_; }
  void setTimeZone(TimeZone timeZone);

  std::string stringFromDate(Date date) const;
  // nullopt when the text does not match the pattern.
  std::optional<Date> dateFromString(std::string_view text) const;

 private:
  struct Engine;
  Engine& engine() const;  // call with mutex_ held
  void reset();

  std::string format_;
  DateFormatterStyle dateStyle_ = DateFormatterStyle::None;
  DateFormatterStyle timeStyle_ = DateFormatterStyle::None;
  Locale locale_;
  TimeZone timeZone_;
  // Guards engine_ (made on first use, not safe to share).
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Engine> engine_;
};

}  // namespace platform
