/*
 * Checks how store versions compare with the bundle's version, how a chosen server is kept in the
 * user defaults and becomes the origin for requests, and how a store lookup delivers its result.
 * The first fixture swaps the bundle's version for one given by the test, while the lookup test
 * talks to the local server of the shared API fixture. Both tables build a new config for each
 * row, because a new-version flag raised by one row would stay set for the next.
 */
#include "app/api/ZVAppConfig.h"

#include <gtest/gtest.h>

#include "app/api/ApiTestFixture.h"
#include "platform/app/Bundle.h"
#include "platform/app/UserDefaults.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

class ZVAppConfigTest : public testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::resetStandardUserDefaults(); }
  void TearDown() override { platform::UserDefaults::resetStandardUserDefaults(); }
  void setLocalVersion(const std::string& version) {
    environment_.setBundle(platform::Bundle::withInfo(Value::map(
        {{"CFBundleIdentifier", "viz.vesk.Zorvik"}, {"CFBundleShortVersionString", version}})));
  }
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
};

TEST_F(ZVAppConfigTest, StoreVersionIsNewerByNumericComponents) {
  struct Case {
    const char* local;
    const char* store;
    bool newer;
  };
  // "2.10" against "2.9" compares 10 with 9, so the store is older, although as text "2.9" sorts
  // last. "1.0b2" counts as 1.0, and the long run of nines does not fit a signed 64-bit integer,
  // so components cannot be compared as such. An empty store version has 0 for its components.
  const Case cases[] = {
      {"2.3", "2.3.1", true},   {"2.10", "2.9", false},    {"2.9", "2.10", true},
      {"1.0", "1.0.0.1", true}, {"1.2", "1.1.5.3", false}, {"1.0.0", "1.0", false},
      {"3.1", "3.01", false},   {"1.0", "1.0b2", false},   {"1.9", "1.99999999999999999999", true},
      {"1.0", "", false},
  };
  for (auto& c : cases) {
    setLocalVersion(c.local);
    ZVAppConfig config;
    config.setActualVersion(std::string(c.store));
    EXPECT_EQ(config.isNewVersionAvailable(), c.newer) << c.local << " vs " << c.store;
  }
}

TEST_F(ZVAppConfigTest, NewVersionFlagIsNeverCleared) {
  setLocalVersion("1.0");
  ZVAppConfig config;
  config.setActualVersion(std::string("1.1"));
  config.setActualVersion(std::string("0.9"));
  config.setActualVersion(std::nullopt);
  EXPECT_TRUE(config.isNewVersionAvailable());
}

TEST_F(ZVAppConfigTest, ChosenServerPersistsAndBecomesTheOneOrigin) {
  ZVAppConfig config;
  EXPECT_EQ(config.choosenDebugURL(), std::nullopt);
  // Taken while no server is chosen, so it is also what an unusable choice must lead back to.
  const std::string fallback = ZVAppConfig::serverURL();
  EXPECT_EQ(fallback.back(), '/');

  config.setChoosenDebugURL("https://staging.vesk.viz");
  // Drops the shared defaults object, so the next config has to read the choice from storage.
  platform::UserDefaults::resetStandardUserDefaults();
  ZVAppConfig reread;
  EXPECT_EQ(reread.choosenDebugURL(), "https://staging.vesk.viz");
  EXPECT_EQ(ZVAppConfig::serverURL(), "https://staging.vesk.viz/");
  EXPECT_EQ(ZVAppConfig::apiV2BaseURL(), "https://staging.vesk.viz/api/v2/");

  config.setChoosenDebugURL("not a url");
  EXPECT_EQ(ZVAppConfig::serverURL(), fallback);
  config.setChoosenDebugURL(std::nullopt);
  EXPECT_EQ(ZVAppConfig().choosenDebugURL(), std::nullopt);
}

using StoreLookupTest = zvapitest::ApiTest;

TEST_F(StoreLookupTest, NewerStoreVersionSetsTheFlagAndLinkWithoutBlocking) {
  struct Case {
    std::string reply;
    int status;
    bool newer;
    std::string link;
  };
  // The second row is not newer, yet its link is still taken over. In the first the trailing
  // "&uo=4" is cut from the link.
  const Case cases[] = {
      {R"({"resultCount":1,"results":[{"version":"3.10","trackViewUrl":"https://s/app?a=1&uo=4"}]})",
       200, true, "https://s/app?a=1"},
      {R"({"resultCount":1,"results":[{"version":"3.1.2","trackViewUrl":"https://s/x"}]})", 200,
       false, "https://s/x"},
      {R"({"resultCount":0,"results":[]})", 200, false, ""},
      {"not json", 200, false, ""},
      {"{}", 503, false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.on("GET", "/lookup", zvtest::Reply::json(c.reply, c.status));
    ZVAppConfig config;
    bool done = false;
    config.checkNewestVersion([&] { done = true; });
    EXPECT_FALSE(done);  // answered later, on the main queue
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(server_.lastRequest().param("bundleId"), "viz.vesk.Zorvik");
    EXPECT_EQ(config.isNewVersionAvailable(), c.newer);
    EXPECT_EQ(config.appiTunesLink(), c.link);
  }
}

}  // namespace
