/*
 * Formats and parses dates through ICU, building the ICU formatter on first use and keeping it
 * until a setting changes. Each setter stores its value and discards the built engine; the next
 * stringFromDate() or dateFromString() builds a new one from the locale, the time zone and either
 * the pattern or the styles. Both hold mutex_ while they build and use it.
 */
#include "platform/foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace platform {

namespace {
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::DateFormat::EStyle icuStyle(DateFormatterStyle style) {
  switch (style) {
    case DateFormatterStyle::None:
      return icu::DateFormat::kNone;
    case DateFormatterStyle::Short:
      return icu::DateFormat::kShort;
    case DateFormatterStyle::Medium:
      return icu::DateFormat::kMedium;
    case DateFormatterStyle::Long:
      return icu::DateFormat::kLong;
    case DateFormatterStyle::Full:
      return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}
}  // namespace

struct DateFormatter::Engine {
  std::unique_ptr<icu::DateFormat> format;  // null: nothing to format with
};

DateFormatter::DateFormatter()
    : locale_(Locale::currentLocale()), timeZone_(TimeZone::systemTimeZone()) {}

DateFormatter::~DateFormatter() = default;

void DateFormatter::reset() {
  std::lock_guard lock(mutex_);
  engine_.reset();
}

// A pattern and the styles exclude each other: this clears both styles, and setting either style
// clears the pattern, so the latest choice decides.
void DateFormatter::setDateFormat(std::string format) {
  format_ = std::move(format);
  dateStyle_ = timeStyle_ = DateFormatterStyle::None;
  reset();
}

void DateFormatter::setDateStyle(DateFormatterStyle style) {
  dateStyle_ = style;
  format_.clear();
  reset();
}

void DateFormatter::setTimeStyle(DateFormatterStyle style) {
  timeStyle_ = style;
  format_.clear();
  reset();
}

void DateFormatter::setLocale(Locale locale) {
  locale_ = std::move(locale);
  reset();
}

void DateFormatter::setTimeZone(TimeZone timeZone) {
  timeZone_ = std::move(timeZone);
  reset();
}

// Needs mutex_ held by the caller. With no pattern and no style, or when ICU refuses the pattern,
// the engine is still kept with a null format, so the build is not retried until a setter resets
// it.
DateFormatter::Engine& DateFormatter::engine() const {
  if (engine_) return *engine_;
  engine_ = std::make_unique<Engine>();
  icu::Locale locale(locale_.localeIdentifier().c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format;
  if (!format_.empty()) {
    format = std::make_unique<icu::SimpleDateFormat>(unicode(format_), locale, status);
  } else if (dateStyle_ != DateFormatterStyle::None || timeStyle_ != DateFormatterStyle::None) {
    format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle_), icuStyle(timeStyle_),
                                                         locale));
  }
  if (format && U_SUCCESS(status)) {
    // The format takes ownership of the new zone. ICU answers a zone that behaves like GMT for a
    // name it does not know.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(unicode(timeZone_.name())));
    // A lenient ICU format would roll impossible fields over, reading 32 January as 1 February.
    format->setLenient(false);
    engine_->format = std::move(format);
  }
  return *engine_;
}

std::string DateFormatter::stringFromDate(Date date) const {
  std::lock_guard lock(mutex_);
  auto& e = engine();
  if (!e.format) return "";
  icu::UnicodeString text;
  // ICU counts milliseconds since 1970, so the reference date itself goes in as 978,307,200,000.
  e.format->format(date.timeIntervalSince1970() * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto& e = engine();
  if (!e.format) return std::nullopt;
  icu::UnicodeString input = unicode(text);
  icu::ParsePosition position(0);
  UDate parsed = e.format->parse(input, position);
  // The error index is -1 when parsing succeeds. Parsing may also stop early without an error, so
  // text left after the date is refused by comparing the end position with the input's length.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return Date::fromUnix(parsed / 1000.0);
}

}  // namespace platform
