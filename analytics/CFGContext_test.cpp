/*
 * Tests the configuration context against real files in a temporary main bundle, and the keychain
 * wrapper against the default keychain of a temporary home. The context tests write a property
 * list, run configureWithError() and then read the status lists, the tracker and the captured log.
 * Shared analytics and context state is reset around each of them, because both singletons would
 * otherwise carry over to the next test.
 */
#include "analytics/CFGContext.h"

#include <gtest/gtest.h>

#include "analytics/ANL.h"
#include "analytics/ANLRecordingSender_test.h"
#include "analytics/CFGKeychain.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/PropertyList.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

using platform::Value;

namespace {

// A temporary main bundle that holds the given "KitService-Info.plist" (none when null).
class CFGContextTest : public ::testing::Test {
 protected:
  // The recording sender's factory is installed before ANL is reset, and the context is dropped so
  // that the test's first sharedInstance() starts with no cached dictionary.
  void SetUp() override {
    ANL::setDispatcherFactory([] { return std::make_shared<ANLRecordingSender>(); });
    ANL::sharedInstance()->reset();
    CFGContext::resetSharedInstance();
  }
  void TearDown() override {
    CFGContext::resetSharedInstance();
    ANL::sharedInstance()->reset();
    ANL::setDispatcherFactory(nullptr);
  }

  // Leaves the file out when there is no text, which is how the "could not locate" path is
  // reached. The bundle's own info is an empty map, so the settings can come only from the written
  // file.
  void useBundle(const std::optional<std::string>& plist) {
    std::string folder = home_.path() + "/Kit.app";
    zvtest::makeTree(folder, {{"Info.plist", ""}});
    if (plist) zvtest::writeFile(folder + "/KitService-Info.plist", *plist);
    environment_.setBundle(platform::Bundle::withInfo(Value::map({}), folder));
  }
  static std::string plistWith(const Value& dictionary) {
    return platform::PropertyList::write(dictionary, platform::PropertyListFormat::XML)->toString();
  }

  zvtest::TempHome home_;
  zvtest::LogCapture log_;
  platform::EnvironmentScope environment_;
};

TEST_F(CFGContextTest, ATrackingIdConfiguresAnalyticsAndNothingElseIsPresent) {
  useBundle(plistWith(Value::map({{"TRACKING_ID", "TR-9"}})));
  auto context = CFGContext::sharedInstance();
  EXPECT_FALSE(context->configureWithError());
  const auto& status = context->configurationStatus();
  EXPECT_EQ(status[CFGContext::kConfigured], std::vector<std::string>{"Analytics"});
  // Every kit but Analytics gets kKitNotPresent. "Storage" is last because it is tried after the
  // other six, which makes seven attempts in all, though the logged list checked below ends at
  // CloudMessaging.
  EXPECT_EQ(status[CFGContext::kNotPresent],
            (std::vector<std::string>{"Identity", "AdServing", "SignIn", "AppInvite",
                                      "CloudMessaging", "Storage"}));
  EXPECT_EQ(status[CFGContext::kAttempted].size(), 7u);
  ASSERT_TRUE(context->tracker());
  EXPECT_EQ(context->tracker()->name(), "TR-9");
  EXPECT_TRUE(log_.contains("Successfully configured [Analytics]."));
  EXPECT_TRUE(
      log_.contains("Attempted to configure [Identity, Analytics, AdServing, SignIn, AppInvite, "
                    "CloudMessaging]."));
}

TEST_F(CFGContextTest, AMissingOrBrokenFileOrAnEmptyTrackingIdIsAConfigureError) {
  struct Case {
    std::optional<std::string> plist;
    std::string logged;
  };
  // One case for each way to fail: no file, text that does not parse, a valid list where a map is
  // needed, and a valid map with an empty id. The first three stop before any kit is tried; the
  // last gets as far as configureAnalytics().
  const std::vector<Case> cases = {
      {std::nullopt, "Could not locate configuration file: 'KitService-Info.plist'."},
      {"not a property list", "The configuration file is not a dictionary:"},
      {plistWith(Value::list({"TRACKING_ID"})), "The configuration file is not a dictionary:"},
      {plistWith(Value::map({{"TRACKING_ID", ""}})), "Failed to configure [Analytics]."},
  };
  for (const auto& c : cases) {
    // A new context is needed for each case, since the old one keeps its status lists and any
    // configuration it has already built.
    CFGContext::resetSharedInstance();
    useBundle(c.plist);
    log_.clear();
    auto error = CFGContext::sharedInstance()->configureWithError();
    ASSERT_TRUE(error) << c.logged;
    EXPECT_EQ(error->code, -200);
    EXPECT_EQ(error->localizedDescription(), "Unable to configure CFG.");
    EXPECT_TRUE(log_.contains(c.logged)) << c.logged;
    EXPECT_FALSE(CFGContext::sharedInstance()->tracker());
  }
}

TEST(CFGKeychainTest, ItemsLiveInTheirNamespace) {
  // The temporary home comes first because both wrappers use the default keychain, which follows
  // the sandbox home.
  zvtest::TempHome home;
  CFGKeychain keychain("ns");
  CFGKeychain other("other");
  // setData() returns an optional error, so false means the write succeeded. The third write
  // reuses key "a" and replaces "one", which is why two items are counted below and "a" reads
  // "uno".
  EXPECT_FALSE(keychain.setData(platform::Data::fromString("one"), "a"));
  EXPECT_FALSE(keychain.setData(platform::Data::fromString("two"), "b"));
  EXPECT_FALSE(keychain.setData(platform::Data::fromString("uno"), "a"));
  EXPECT_FALSE(other.setData(platform::Data::fromString("x"), "a"));
  EXPECT_EQ(keychain.genericPasswordQueryWithKey("a").account, "ns.a");
  EXPECT_EQ(keychain.dataForKey("a")->toString(), "uno");
  ASSERT_TRUE(keychain.allItems());
  EXPECT_EQ(keychain.allItems()->size(), 2u);
  keychain.removeDataForKey("a");
  EXPECT_FALSE(keychain.dataForKey("a"));
  keychain.removeAllItems();
  // An emptied namespace gives no value rather than an empty list, and the item "a" of the other
  // namespace is still there.
  EXPECT_FALSE(keychain.allItems());
  EXPECT_EQ(other.dataForKey("a")->toString(), "x");
}

}  // namespace
