#include "platform/net/RetryAfter.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <string>

namespace platform::net {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text from the front, one exact piece at a time.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return text_.empty(); }
  bool literal(std::string_view piece) {
    if (!text_.starts_with(piece)) return false;
    text_.remove_prefix(piece.size());
    return true;
  }
  // Exactly `count` digits.
  bool digits(std::size_t count, int& value) {
    if (text_.size() < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return true;
  }
  // One of the names; answers its index.
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    // The longest first, so that "Sunday" is not read as "Sun".
    int best = -1;
    for (std::size_t i = 0; i < N; ++i)
      if (text_.starts_with(names[i]) && (best < 0 || names[i].size() > names[best].size()))
        best = static_cast<int>(i);
    if (best < 0) return false;
    text_.remove_prefix(names[best].size());
    index = best;
    return true;
  }
  // "HH:MM:SS".
  bool time(tm& when) {
    return digits(2, when.tm_hour) && literal(":") && digits(2, when.tm_min) && literal(":") &&
           digits(2, when.tm_sec);
  }

 private:
  std::string_view text_;
};

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The date's seconds since 1970 in UTC, when its fields name a moment that exists.
std::optional<double> unixSeconds(tm when) {
  if (when.tm_hour > 23 || when.tm_min > 59 || when.tm_sec > 60 || when.tm_mday < 1) return {};
  const int month = when.tm_mon, day = when.tm_mday;
  const time_t seconds = timegm(&when);
  // timegm moves a day past its month's end into the next month: such a date does not exist.
  if (seconds == static_cast<time_t>(-1) || when.tm_mon != month || when.tm_mday != day) return {};
  return static_cast<double>(seconds);
}

std::optional<double> httpDate(std::string_view text) {
  tm when{};
  int index = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  {
    Cursor c(text);
    if (c.oneOf(kDays, index) && c.literal(", ") && c.digits(2, when.tm_mday) && c.literal(" ") &&
        c.oneOf(kMonths, when.tm_mon) && c.literal(" ") && c.digits(4, when.tm_year) &&
        c.literal(" ") && c.time(when) && c.literal(" GMT") && c.done()) {
      when.tm_year -= 1900;
      return unixSeconds(when);
    }
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is the nearest century's.
  {
    Cursor c(text);
    when = tm{};
    if (c.oneOf(kLongDays, index) && c.literal(", ") && c.digits(2, when.tm_mday) &&
        c.literal("-") && c.oneOf(kMonths, when.tm_mon) && c.literal("-") &&
        c.digits(2, when.tm_year) && c.literal(" ") && c.time(when) && c.literal(" GMT") &&
        c.done()) {
      if (when.tm_year < 70) when.tm_year += 100;
      return unixSeconds(when);
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  {
    Cursor c(text);
    when = tm{};
    if (c.oneOf(kDays, index) && c.literal(" ") && c.oneOf(kMonths, when.tm_mon) &&
        c.literal(" ") &&
        (c.literal(" ") ? c.digits(1, when.tm_mday) : c.digits(2, when.tm_mday)) &&
        c.literal(" ") && c.time(when) && c.literal(" ") && c.digits(4, when.tm_year) && c.done()) {
      when.tm_year -= 1900;
      return unixSeconds(when);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> retryAfterSeconds(std::string_view value, Date now) {
  const std::string_view text = trimmed(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than any wait could need still mean "very long".
    return text.size() > 9 ? 1e9 : std::stod(std::string(text));
  }
  auto when = httpDate(text);
  if (!when) return std::nullopt;
  return std::max(0.0, Date::fromUnix(*when).timeIntervalSince(now));
}

}  // namespace platform::net
