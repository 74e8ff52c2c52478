/*
 * Turns one fixed instant into text and back under several patterns, then checks that text
 * departing from its pattern is refused and that the wall clock follows the time zone. The
 * formatters use the en_US_POSIX locale, so month and weekday names do not depend on the machine
 * running the tests.
 */
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateFormatterTest, FormatsAndParsesPatternsInPOSIXLocaleAndGMT) {
  const Date date = Date::fromUnix(1'417'443'845);  // 2014-12-01 14:24:05 UTC
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-MM-dd'T'HH:mm:ss'Z'", "2014-12-01T14:24:05Z"},
      {"yyyy-MM-dd HH:mm:ss", "2014-12-01 14:24:05"},
      {"dd MMMM yyyy HH-mm-ss", "01 December 2014 14-24-05"},
      {"EEE',' dd MMM yyyy HH':'mm':'ss z", "Mon, 01 Dec 2014 14:24:05 GMT"},
  };
  DateFormatter formatter;
  formatter.setLocale(Locale("en_US_POSIX"));
  formatter.setTimeZone(TimeZone::gmt());
  for (const auto& c : cases) {
    // One formatter takes the patterns in turn, so the later cases also show that a new pattern
    // takes effect after the formatter has already been used.
    formatter.setDateFormat(c.pattern);
    EXPECT_EQ(formatter.stringFromDate(date), c.text) << c.pattern;
    EXPECT_EQ(formatter.dateFromString(c.text), date) << c.pattern;
  }
}

TEST(DateFormatterTest, ParsingAnswersNulloptOnMismatch) {
  DateFormatter formatter;
  formatter.setLocale(Locale("en_US_POSIX"));
  formatter.setTimeZone(TimeZone::gmt());
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
  // In turn: no text, a date without its time, a T where the pattern has a blank, month 13, text
  // left over after a full match, and no date.
  for (const char* text : {"", "2014-12-01", "2014-12-01T14:24:05Z", "2014-13-01 14:24:05",
                           "2014-12-01 14:24:05 trailing", "yesterday"})
    EXPECT_FALSE(formatter.dateFromString(text)) << text;
}

TEST(DateFormatterTest, TimeZoneShiftsTheWallClockText) {
  const Date date = Date::fromUnix(1'417'443'845);
  DateFormatter formatter;
  formatter.setLocale(Locale("en_US_POSIX"));
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
  auto berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  formatter.setTimeZone(*berlin);
  EXPECT_EQ(formatter.stringFromDate(date), "2014-12-01 15:24:05");
  EXPECT_EQ(formatter.dateFromString("2014-12-01 15:24:05"), date);
  EXPECT_EQ(berlin->secondsFromGMT(date), 3600);
  // The offset belongs to an instant, not to the zone alone: 3600 in December, 7200 here.
  EXPECT_EQ(berlin->secondsFromGMT(Date::fromUnix(1'404'216'000)), 7200);  // July: summer time
  EXPECT_FALSE(TimeZone::named("Not/AZone"));
  // -18000 - 1800 is -19800, five and a half hours behind GMT.
  EXPECT_EQ(TimeZone::forSecondsFromGMT(-5 * 3600 - 1800).secondsFromGMT(date), -19800);
  EXPECT_EQ(TimeZone::gmt().abbreviation(date), "GMT");
}

TEST(LocaleTest, SplitsIdentifierIntoLanguageAndCountry) {
  EXPECT_EQ(Locale("en_US_POSIX").languageCode(), "en");
  EXPECT_EQ(Locale("en_US_POSIX").countryCode(), "US");
  EXPECT_EQ(Locale("de").countryCode(), "");
}

}  // namespace
}  // namespace platform
