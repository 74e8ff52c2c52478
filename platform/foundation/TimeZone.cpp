/*
 * Answers time-zone questions through ICU while a TimeZone itself holds only a name. Each query
 * builds a fresh ICU zone from that name, so no ICU object is shared between calls. Names are
 * checked when they come from a caller or the host, and the fixed-offset names are composed in a
 * form ICU parses.
 */
#include "platform/foundation/TimeZone.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {
std::unique_ptr<icu::TimeZone> icuZone(std::string_view name) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))));
}

// ICU answers an unrecognised name with its "unknown" zone rather than null, so callers test for
// both.
bool isUnknown(const icu::TimeZone& zone) { return zone == icu::TimeZone::getUnknown(); }

// ICU counts dates in milliseconds since 1970, the Date in seconds.
double toICU(Date date) { return date.timeIntervalSince1970() * 1000.0; }
}  // namespace

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto zone = icuZone(name);
  if (!zone || isUnknown(*zone)) return std::nullopt;
  return TimeZone(std::string(name));
}

TimeZone TimeZone::gmt() { return TimeZone("GMT"); }

TimeZone TimeZone::systemTimeZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone || isUnknown(*zone)) return gmt();
  icu::UnicodeString id;
  zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  return TimeZone(name);
}

TimeZone TimeZone::forSecondsFromGMT(int seconds) {
  if (seconds == 0) return gmt();
  // Whole minutes only; leftover seconds are dropped. For 5400, 90 minutes give "GMT+0130"; for
  // -19800, 330 minutes give "GMT-0530".
  int minutes = std::abs(seconds) / 60;
  char name[16];
  std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60 % 100,
                minutes % 60);
  return TimeZone(name);
}

int TimeZone::secondsFromGMT(Date date) const {
  auto zone = icuZone(name_);
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(toICU(date), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  // ICU reports the standard offset and the daylight-saving part separately, in milliseconds;
  // their sum is the offset in force at that date.
  return (raw + dst) / 1000;
}

std::string TimeZone::abbreviation(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("z"), icu::Locale("en_US"), status);
  if (U_FAILURE(status)) return name_;
  // The formatter takes ownership of the zone, hence release().
  format.adoptTimeZone(icuZone(name_).release());
  icu::UnicodeString text;
  format.format(toICU(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace platform
