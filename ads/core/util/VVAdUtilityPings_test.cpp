/*
 * Fires ad event pings at a loopback HTTP server and checks the requests that arrive. The fixture
 * gives every test its own server, which answers GET and POST on /r with an empty body. A test
 * makes a log call, then calls next(), which waits for the request, drains the main run loop and
 * hands back the last request seen. Test devices are shared settings, so the test that adds one
 * also clears them.
 */
#include <gtest/gtest.h>

#include "ads/core/VVAdSettings.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/UnfinishedTasks.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"

namespace {

using platform::Value;

platform::URL url(const std::string& text) { return *platform::URL::fromString(text); }

class VVAdUtilityPingsTest : public ::testing::Test {
 protected:
  VVAdUtilityPingsTest() {
    server_.on("GET", "/r", zvtest::Reply::text(""));
    server_.on("POST", "/r", zvtest::Reply::text(""));
  }
  // The count is the running total since the server started, not the number of new requests, so a
  // test's second ping needs next(2).
  zvtest::RecordedRequest next(std::size_t count = 1) {
    EXPECT_TRUE(server_.waitForRequests(count));
    platform::RunLoop::main().drain();
    return server_.lastRequest();
  }
  zvtest::LoopbackServer server_;
};

TEST_F(VVAdUtilityPingsTest, TheURLCarriesTheExtraDataAndTheAnalogDocument) {
  VVAdUtility::logImpression(url(server_.url("/r?x=1")),
                             Value::map({{"k", "v w&z"}, {"n", 3}, {"l", Value::list({})}}));
  auto seen = next();
  EXPECT_EQ(seen.method, "GET");
  // The space in the value is escaped but its & is not, and the empty list under "l" adds no pair
  // at all.
  EXPECT_TRUE(seen.query.starts_with("x=1&k=v%20w&z&n=3&analog=")) << seen.query;
  // The 7 skips the length of "analog=", leaving the escaped JSON document.
  auto analog =
      platform::PercentEncoding::decode(seen.query.substr(seen.query.find("analog=") + 7));
  ASSERT_TRUE(analog);
  EXPECT_EQ(platform::JSON::parse(*analog).value().size(), 11u);
  EXPECT_FALSE(seen.hasHeader("Content-Type"));

  // Null extra data leaves the URL as it was. A URL without a query gets its first pair after a ?
  // rather than an &.
  EXPECT_EQ(VVAdUtility::getRequestURL(url("https://a/r"), Value())->absoluteString(),
            "https://a/r");
  EXPECT_EQ(
      VVAdUtility::getRequestURL(url("https://a/r"), Value::map({{"k", "v"}}))->absoluteString(),
      "https://a/r?k=v");
}

TEST_F(VVAdUtilityPingsTest, PostDataIsTheBody) {
  int produced = 0;
  VVAdPostData post;
  post.set("view", "a+b c");
  // A snapshot block that yields nothing still leaves an empty "snapshot=" in the body, and the
  // counter shows that one ping runs the block once.
  post.setSnapshot([&]() -> std::optional<std::string> {
    ++produced;
    return std::nullopt;
  });
  VVAdUtility::logImpression(url(server_.url("/r")), Value(), post);
  auto seen = next();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "view=a%2Bb c&snapshot=");
  EXPECT_EQ(seen.header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(produced, 1);

  // Post data with nothing set falls back to a GET.
  VVAdUtility::logImpression(url(server_.url("/r")), Value(), VVAdPostData{});
  EXPECT_EQ(next(2).method, "GET");
}

TEST_F(VVAdUtilityPingsTest, MessagesOnlyInTestModeAndOnlyForSentURLs) {
  zvtest::LogCapture log;
  // A missing URL sends nothing, so the first request that next() sees is the video play below.
  VVAdUtility::logClick(std::nullopt, Value());
  VVAdUtility::logVideoPlay(url(server_.url("/r")), Value());
  next();
  EXPECT_FALSE(log.contains("Video play is logged"));

  // Listing this device's own hash puts it in test mode, which turns the messages on.
  VVAdSettings::addTestDevice(VVAdSettings::testDeviceHash());
  VVAdUtility::logVideoSkip(url(server_.url("/r")), Value());
  next(2);
  VVAdUtility::logUsed(url(server_.url("/r")), Value());
  next(3);
  // A file URL is never read; its message stays.
  VVAdUtility::logClick(url("file:///dev/zero"), Value());
  VVAdSettings::clearTestDevices();
  EXPECT_TRUE(log.contains("Video skip is logged (displayed for test ads only)"));
  EXPECT_TRUE(log.contains("Ad used is logged"));
  EXPECT_TRUE(log.contains("Click is logged"));
  // The three are video play, video skip and used; neither the missing URL nor the file URL
  // reaches the server.
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(VVAdUtilityPingsTest, AClickInsideACommandURLIsReported) {
  // The report URL is escaped twice, so & becomes %26 and then %2526. It has to come out fully
  // decoded for the server to see c=1&d=2.
  std::string report = server_.url("/r?c=1&d=2");
  std::string once =
      platform::PercentEncoding::encode(report, platform::URLCharacterSet::unreserved());
  std::string twice =
      platform::PercentEncoding::encode(once, platform::URLCharacterSet::unreserved());
  VVAdUtility::logNativeClick(url("vvad://open?native_click_report_url=" + twice), Value());
  auto seen = next();
  EXPECT_TRUE(seen.query.starts_with("c=1&d=2&analog=")) << seen.query;
}

TEST_F(VVAdUtilityPingsTest, AnEndlessReplyIsCutOff) {
  // Two MiB arrive, then nothing more: a ping that kept reading past its cap would wait here.
  zvtest::Reply endless;
  // The body is set to 2^36 bytes, 64 GiB, of which the server delivers 2 MiB before it stalls.
  endless.generatedBodySize = std::uint64_t{1} << 36;
  endless.stallAfterBytes = 2u * 1024 * 1024;
  server_.on("GET", "/big", endless);
  VVAdUtility::logInvalidation(url(server_.url("/big")));
  ASSERT_TRUE(server_.waitForRequests(1));
  // The server does not finish the reply, so the task count can reach zero in time only if the
  // client ends the ping itself.
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [] { return platform::net::unfinishedTaskCount() == 0; }, zvtest::kHangSeconds));
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
