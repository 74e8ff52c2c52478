/*
 * Checks the adapter lookup and the base adapter's defaults. The lookup tests run ids and
 * placement types through name, class and instance together, so the three answers are held
 * consistent. Some of them add classes to the process-wide registry, which is shared with other
 * tests. The adapter tests cover the exception thrown by each operation left without an override,
 * and the passing of a frame to the ad view.
 */
#include "ads/display/adapters/VVDisplayAdAdapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/display/ScriptedAdTestSupport.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Exception.h"

namespace {

using adstest::TestAdAdapter;

// Deliberately unrelated to VVDisplayAdAdapter, so that registering it under a well-formed adapter
// name tests the base check alone.
class NotAnAdapter {};

TEST(AdAdapterManagerTest, ClassesAreFoundByNameForTheirTypeAndOnlyWithTheAdapterBase) {
  TestAdAdapter::registerClasses();
  platform::ClassRegistry::shared().add<NotAnAdapter>(
      "VVWrongBannerAdAdapter", [] { return std::make_shared<NotAnAdapter>(); });
  struct Case {
    const char* id;
    std::int32_t type;
    const char* className;  // "" for none
    bool found;
  };
  // "Wrong" and "Other" both get a name but no class, for different reasons: the first is
  // registered with another base, the second is not registered at all. Types 0 and 4 fail earlier,
  // at the name.
  for (const Case& c : {Case{"Test", 0, "", false}, Case{"Test", 1, "VVTestBannerAdAdapter", true},
                        Case{"Test", 2, "VVTestInterstitialAdAdapter", true},
                        Case{"Test", 3, "VVTestNativeAdAdapter", true}, Case{"Test", 4, "", false},
                        Case{"Wrong", 1, "VVWrongBannerAdAdapter", false},
                        Case{"Other", 1, "VVOtherBannerAdAdapter", false}}) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.type));
    EXPECT_EQ(VVAdAdapterManager::classNameForId(c.id, c.type).value_or(""), c.className);
    EXPECT_EQ(VVAdAdapterManager::classForId(c.id, c.type).has_value(), c.found);
    auto adapter = VVAdAdapterManager::adapterInstanceForId(c.id, c.type);
    EXPECT_EQ(adapter != nullptr, c.found);
    if (adapter) {
      EXPECT_EQ(adapter->delegate(), nullptr);
    }
  }
  // The registry outlives the test, so the wrong class is taken out again.
  platform::ClassRegistry::shared().remove("VVWrongBannerAdAdapter");
}

TEST(AdAdapterManagerTest, TheRegistryKnowsOnlyTheBuiltInIdAndTablesTypesZeroToThree) {
  EXPECT_THAT(VVAdAdapterManager::registeredAdapters(), ::testing::ElementsAre("AN"));
  for (std::int32_t type = 0; type <= 3; ++type) {
    EXPECT_TRUE(VVAdAdapterManager::builtInClassesForPlacementType(type).has_value()) << type;
  }
  EXPECT_TRUE(VVAdAdapterManager::builtInClassesForPlacementType(0)->empty());
  EXPECT_FALSE(VVAdAdapterManager::builtInClassesForPlacementType(4).has_value());
  // "AN" is tried for type 0 but has neither a table entry nor a class name there, so the list is
  // empty.
  EXPECT_TRUE(VVAdAdapterManager::availableAdaptersForPlacementType(0).empty());
}

TEST(DisplayAdAdapterTest, TheBaseThrowsForEachAbstractOperationNamingTheClass) {
  struct Plain : VVDisplayAdAdapter {};
  Plain adapter;
  try {
    adapter.startAd();
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
    // The leading ".*" admits whatever scope the demangled name of a local struct carries before
    // "Plain".
    EXPECT_THAT(e.reason(), ::testing::MatchesRegex(R"(\[.*Plain startAd:\] not implemented\.)"));
  }
  // The arguments are placeholders: the base throws without looking at them.
  EXPECT_THROW(adapter.loadAdData({}, {}, 1, "P", 1), platform::Exception);
  EXPECT_THROW(adapter.startAdFromRootViewController(nullptr), platform::Exception);
  EXPECT_THROW(adapter.onImpressionWithExtraData({}, {}), platform::Exception);
  EXPECT_THROW(adapter.onClickForViewController(nullptr, {}), platform::Exception);
  EXPECT_THROW(adapter.onVideoPlayWithExtraData({}), platform::Exception);
  EXPECT_THROW(adapter.onVideoSkipWithExtraData({}), platform::Exception);
}

TEST(DisplayAdAdapterTest, SetFrameReachesTheAdView) {
  TestAdAdapter adapter;
  adapter.setFrame({0, 0, 10, 10});  // no view: nothing happens
  adapter.setAdView(std::make_shared<platform::ui::View>());
  adapter.setFrame({1, 2, 320, 50});
  EXPECT_EQ(adapter.adView()->frame(), (platform::ui::Rect{1, 2, 320, 50}));
}

}  // namespace
