/*
 * Checks which answers make a channel wait, how long the wait holds, and how far a stored one is
 * believed. Waits enter through takeFromAnswer() or are written straight into the store file, and
 * are read back with remaining() and current(). A temporary home isolates the file and a fake
 * clock fixes the time, so seconds can be compared exactly.
 */
#include "platform/net/RequestedWaits.h"

#include <gtest/gtest.h>

#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/foundation/Limits.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

// Names no port, so the kept key ends in ":-1" rather than the scheme's default port.
const URL kHost = *URL::fromString("https://reports.example.com/upload");

TEST(RequestedWaitsTest, OnlyARefusalThatAsksForAWaitReadablyIsKept) {
  struct Case {
    int status;
    HTTPHeaders headers;
    std::optional<double> kept;
  };
  zvtest::FakeClockScope clock(Date::fromUnix(1797400800));  // 2026-12-16 06:00:00 GMT
  // The date row is one hour after the clock, hence 3600. The ten-year row is read as a plain
  // number and cut to the limit of 86400. A zero and a date gone by both come to 0 seconds, which
  // is no wait, and 500 and 202 are turned away before the header is read.
  const Case cases[] = {
      {429, {{"Retry-After", "120"}}, 120},
      {503, {{"Retry-After", "Wed, 16 Dec 2026 07:00:00 GMT"}}, 3600},
      {429, {{"Retry-After", "315360000"}}, 86400},  // ten years: the longest wait
      {429, {}, std::nullopt},
      {429, {{"Retry-After", "12abc"}}, std::nullopt},
      {429, {{"Retry-After", "0"}}, std::nullopt},
      {503, {{"Retry-After", "Tue, 15 Dec 2026 06:00:00 GMT"}}, std::nullopt},
      {500, {{"Retry-After", "120"}}, std::nullopt},
      {202, {{"Retry-After", "120"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh home for each case: with a shared one, the 86400 seconds kept by the third row would
    // still hold in the rows that expect none.
    zvtest::TempHome home;
    SCOPED_TRACE(std::to_string(c.status) + " " + c.headers.value("Retry-After").value_or("-"));
    EXPECT_EQ(
        RequestedWaits::takeFromAnswer(RequestedWaits::kCrashUploads, kHost, c.status, c.headers),
        c.kept);
    // Reads the wait back from the file; the clock has not moved, so the full time is left.
    EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kCrashUploads, kHost), c.kept.value_or(0));
  }
}

TEST(RequestedWaitsTest, AWaitHoldsItsChannelAndHostUntilItEnds) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  const URL otherPort = *URL::fromString("https://reports.example.com:8443/upload");
  RequestedWaits::takeFromAnswer(RequestedWaits::kEventUploads, kHost, 503,
                                 {{"Retry-After", "3600"}});
  // A shorter wait asked for later does not shorten it.
  RequestedWaits::takeFromAnswer(RequestedWaits::kEventUploads, kHost, 429, {{"Retry-After", "5"}});
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 3600);
  // Channel, host and port together form the key, so another channel or another port is not held.
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kCrashUploads, kHost), 0);
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, otherPort), 0);

  // The end is stored as a date, so 3600 - 3000 = 600 seconds are left without the file being
  // rewritten.
  clock.advance(3000);
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 600);
  ASSERT_EQ(RequestedWaits::current().size(), 1u);
  EXPECT_EQ(RequestedWaits::current()[0].channel, RequestedWaits::kEventUploads);
  EXPECT_EQ(RequestedWaits::current()[0].host, "reports.example.com:-1");
  EXPECT_EQ(RequestedWaits::current()[0].until, clock.now().addingTimeInterval(600));
  // A clock set back makes the wait one heard "in the future": it holds nothing.
  clock.clock().setNow(clock.now().addingTimeInterval(-10 * 365 * 86400.0));
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 0);
  // Undoes the ten years and adds the 600 seconds left, landing exactly on the end. A wait whose
  // end equals now is over. remaining() had not removed the entry while the clock was back.
  clock.clock().setNow(clock.now().addingTimeInterval(10 * 365 * 86400.0 + 600));
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 0);
  EXPECT_TRUE(RequestedWaits::current().empty());
}

// What a file says is believed only as far as a wait heard then could last: whatever it was
// written by (another home, a forger, a launch whose clock ran ahead), it holds a channel at most
// the longest wait from its hearing, and later launches, days on, send again.
TEST(RequestedWaitsTest, AStoredWaitLastsAtMostTheLongestWaitFromWhenItWasHeard) {
  zvtest::FakeClockScope clock(Date::fromUnix(1797400800));
  const Date now = clock.now();
  const double day = 86400;
  // Builds an entry in the form takeFromAnswer() writes, but with dates it would not produce
  // itself.
  auto wait = [](Date heard, Date until) {
    return Value::map({{"heard", Value(heard)}, {"until", Value(until)}});
  };
  struct Case {
    std::string name;
    Value kept;
    double left;              // now
    double leftTwoDaysLater;  // the clock moved on two days
  };
  // The year-long wait is cut to one day after its hearing, so 86400 seconds are left now and none
  // two days later. The wait heard a minute ahead gives 0 at first because its hearing lies in the
  // future, and 0 later because its end has passed.
  const Case cases[] = {
      {"heard an hour ago, for two hours",
       wait(now.addingTimeInterval(-3600), now.addingTimeInterval(3600)), 3600, 0},
      {"heard now, for a year", wait(now, now.addingTimeInterval(365 * day)), day, 0},
      {"heard a year ahead",
       wait(now.addingTimeInterval(365 * day), now.addingTimeInterval(366 * day)), 0, 0},
      {"heard a minute ahead", wait(now.addingTimeInterval(60), now.addingTimeInterval(120)), 0, 0},
      {"a date alone", Value(now.addingTimeInterval(365 * day)), 0, 0},
      {"no hearing", Value::map({{"until", Value(now.addingTimeInterval(60))}}), 0, 0},
      {"texts", Value::map({{"heard", "now"}, {"until", "later"}}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::TempHome home;
    // The case before left the clock two days ahead.
    clock.clock().setNow(now);
    // writeStoreFile() answers an error on failure, so a false result means it was written. The
    // key must match the one remaining() builds from the channel and kHost, or the entry would not
    // be found.
    ASSERT_FALSE(FileIO::writeStoreFile(Sandbox::library() + "/RequestedWaits.plist",
                                        Value::map({{"crash reports.example.com:-1", c.kept}}),
                                        Limits::current().files.requestedWaitsBytes));
    EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kCrashUploads, kHost), c.left);
    clock.clock().setNow(now.addingTimeInterval(2 * day));
    EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kCrashUploads, kHost), c.leftTwoDaysLater);
  }
}

}  // namespace
}  // namespace platform::net
