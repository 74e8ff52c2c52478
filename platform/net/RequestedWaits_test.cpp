#include "platform/net/RequestedWaits.h"

#include <gtest/gtest.h>

#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

const URL kHost = *URL::fromString("https://reports.example.com/upload");

TEST(RequestedWaitsTest, OnlyARefusalThatAsksForAWaitReadablyIsKept) {
  struct Case {
    int status;
    HTTPHeaders headers;
    std::optional<double> kept;
  };
  zvtest::FakeClockScope clock(Date::fromUnix(1797400800));  // 2026-12-16 06:00:00 GMT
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
    zvtest::TempHome home;
    SCOPED_TRACE(std::to_string(c.status) + " " + c.headers.value("Retry-After").value_or("-"));
    EXPECT_EQ(
        RequestedWaits::takeFromAnswer(RequestedWaits::kCrashUploads, kHost, c.status, c.headers),
        c.kept);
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
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kCrashUploads, kHost), 0);
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, otherPort), 0);

  clock.advance(3000);
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 600);
  // A clock set back never makes a wait longer than the longest one.
  clock.clock().setNow(clock.now().addingTimeInterval(-10 * 365 * 86400.0));
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 86400);
  clock.clock().setNow(clock.now().addingTimeInterval(10 * 365 * 86400.0 + 600));
  EXPECT_EQ(RequestedWaits::remaining(RequestedWaits::kEventUploads, kHost), 0);
}

}  // namespace
}  // namespace platform::net
