/*
 * Checks the process-wide settings through their public calls: test mode and its notice, the URL
 * prefix and the endpoints, plain setters, and renewal of the session id. Two tests run their body
 * in a child process, because what they log or change lasts as long as the process, and they hand
 * the result back as an exit code. The session test drives a fake clock and the shared
 * application, and drains the main run loop before it reads the id so that pending notifications
 * have run.
 */
#include "ads/core/VVAdSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ads/core/VVAdSize.h"
#include "ads/core/server/VVAdURLConnection.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"

namespace {

// The notice is written once per process, so this runs in a fresh one.
TEST(VVAdSettingsDeathTest, TestModeFollowsTheTestDevicesAndExplainsItselfOnce) {
  // The threadsafe style runs the test binary again for the child, so statics such as the one
  // behind the notice start afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees just the exit code, so the checks are gathered in ok. isTestMode is called
  // twice before the log is counted: a count of 1 shows that the second call stayed silent. The
  // hash is then added twice, once alone and once with "other", and the set must hold 2 entries,
  // not 3.
  EXPECT_EXIT(
      {
        zvtest::LogCapture log;
        VVAdSettings::clearTestDevices();
        const std::string hash = VVAdSettings::testDeviceHash();
        bool ok = hash == VVAdUtility::testHashForSelf();
        ok = ok && !VVAdSettings::isTestMode() && !VVAdSettings::isTestMode();
        ok = ok && log.count("you must specify the device hashed ID") == 1;
        ok = ok && log.count("[VVAdSettings addTestDevice:@\"" + hash + "\"]") == 1;
        ok = ok && log.count("] Test mode device hash: " + hash) == 1;
        VVAdSettings::addTestDevice(hash);
        VVAdSettings::addTestDevices({hash, "other"});
        ok = ok && VVAdSettings::testDevices().size() == 2 && VVAdSettings::isTestMode();
        VVAdSettings::clearTestDevices();
        ok = ok && !VVAdSettings::isTestMode() && log.count("Test mode device hash") == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A stored prefix stays for the process, so this runs in a fresh one.
TEST(VVAdSettingsDeathTest, ThePrefixMovesTheEndpointAndSwitchesCertificateChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child become exit code 1 through HasFailure. The replaced bundle
  // applies within its braces; after them the host is the default one again. Passing nullopt must
  // turn certificate checks back on yet leave the "p" tier in the endpoint.
  EXPECT_EXIT(
      {
        EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
                  "https://ads.vavezazi.viz/network_ads_common/");
        {
          platform::EnvironmentScope environment;
          environment.setBundle(platform::Bundle::withInfo(platform::Value::map(
              {{"VVAdSettings",
                platform::Value::map({{"BaseURL", "http://127.0.0.1:8765/x/"}})}})));
          EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
                    "http://127.0.0.1:8765/x/network_ads_common/");
        }
        VVAdSettings::setUrlPrefix("p");
        EXPECT_TRUE(VVAdURLConnection::isSSLValidationDisabled());
        EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
                  "https://p.ads.vavezazi.viz/network_ads_common/");
        VVAdSettings::setUrlPrefix(std::nullopt);
        EXPECT_FALSE(VVAdURLConnection::isSSLValidationDisabled());
        EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
                  "https://p.ads.vavezazi.viz/network_ads_common/");
        VVAdSettings::setUrlPrefix("");
        EXPECT_EQ(VVAdSettings::getWebviewBaseURL().absoluteString(),
                  "https://p.ads.vavezazi.viz/");
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The settings outlive the test, so later tests in this process start with the last values set
// here: not child-directed, log level 2.
TEST(VVAdSettingsTest, FlagsLogLevelAndSizes) {
  VVAdSettings::setIsChildDirected(true);
  EXPECT_TRUE(VVAdSettings::isChildDirected());
  VVAdSettings::setIsChildDirected(false);
  VVAdSettings::setLogLevel(5);
  EXPECT_EQ(VVAdSettings::getLogLevel(), 5);
  VVAdSettings::setLogLevel(2);
  EXPECT_EQ(VVAdCustomSize::customSize({320, 50}).size, (VVAdCGSize{320, 50}));
}

TEST(VVAdSettingsTest, TheSessionIsRenewedAfterFiveMinutesInTheBackground) {
  zvtest::FakeClockScope clock;
  auto app = platform::Application::sharedApplication();
  app->launch({});
  app->becomeActive();
  platform::RunLoop::main().drain();
  // Read before the first trip to the background, since this call registers the observer that
  // notes the times.
  const std::string first = VVAdSettings::sessionID();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(VVAdSettings::sessionID(), first);

  auto backAfter = [&](double seconds) {
    app->enterBackground();
    platform::RunLoop::main().drain();
    clock.advance(seconds);
    app->becomeActive();
    platform::RunLoop::main().drain();
    return VVAdSettings::sessionID();
  };
  // The limit itself still keeps the session: 300 s leaves the id alone, 301 s replaces it.
  EXPECT_EQ(backAfter(300), first);
  const std::string second = backAfter(301);
  EXPECT_NE(second, first);

  // Becoming active without entering the background compares with the last background time.
  app->resignActive();
  // The last background entry already lies 301 s back, so 602 s have passed when the app becomes
  // active.
  clock.advance(301);
  app->becomeActive();
  platform::RunLoop::main().drain();
  EXPECT_NE(VVAdSettings::sessionID(), second);
}

}  // namespace
