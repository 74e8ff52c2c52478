/*
 * Checks the request parameters built for a placement, the template id chosen from size and
 * screen, and the screen's geometry. The tests change process-wide state such as device facts,
 * orientation, test devices and the client event log, then compare the parameter map or the query
 * string made from it. Building the parameters drains the event log, so the order of requests and
 * log dumps matters within a test. The fixture empties the log before a test and resets the shared
 * state after it, while the density test uses a child process.
 */
#include "ads/core/VVAdEnvironmentData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/VVAdSettings.h"
#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVDevice.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/Pasteboard.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::Value;

class VVAdEnvironmentDataTest : public ::testing::Test {
 protected:
  // Installs known bundle facts, which come back later as BUNDLE, APPVERS and APPBUILD.
  VVAdEnvironmentDataTest() {
    environment_.setBundle(platform::Bundle::withInfo(
        Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"},
                    {"CFBundleShortVersionString", "2.3"},
                    {"CFBundleVersion", "77"}})));
    // The result is dropped on purpose: the call empties the log, so events from an earlier test
    // can't show up in this one's CLIENT_EVENTS.
    VVAdClientEventManager::dumpClientEventsToJson();
  }
  // Undoes the changes to singletons that outlive the fixture, or one test's provider, orientation
  // or test device would change the next test's parameters. The bundle scope is a member, so it
  // ends only after this body has run.
  ~VVAdEnvironmentDataTest() override {
    auto& facts = platform::DeviceFacts::shared();
    facts.reset();
    platform::Application::sharedApplication()->setStatusBarOrientation(
        platform::InterfaceOrientation::Portrait);
    VVAdSettings::clearTestDevices();
    platform::Pasteboard::removePasteboard("vv_app_attribution");
  }
  // A valid definition unless the size is flexible both ways; the size goes through customSize, as
  // the template id checks do.
  static VVAdEnvironmentData banner(VVAdCGSize size = {320, 50}) {
    return VVAdEnvironmentData("P", 1, VVAdCustomSize::customSize(size), 0);
  }
  platform::EnvironmentScope environment_;
};

// Fills every optional source first (provider, pasteboard, event, test device), so that no key is
// missing and the full order can be compared.
TEST_F(VVAdEnvironmentDataTest, ABannerCarriesEveryParameterInOrder) {
  auto& facts = platform::DeviceFacts::shared();
  facts.setAdvertisingProvider(
      [] { return std::optional<std::string>("6D92078A-8246-4BA4-AE5B-76104861E7DC"); });
  facts.setPreferredLanguages({"de-DE"});
  platform::Pasteboard::withName("vv_app_attribution", true)->setString("attr");
  VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createErrorEventWithMessage("x"));
  // Registering this device's own hash is what turns test mode on and brings in TEST_MODE.
  VVAdSettings::addTestDevice(VVAdSettings::testDeviceHash());

  auto parameters = banner().adRequestParameters();
  const std::vector<std::string> keys = {
      "PLACEMENT_ID", "WIDTH",  "HEIGHT",        "SCREEN_HEIGHT", "SCREEN_WIDTH", "DENSITY",
      "TEMPLATE_ID",  "IDFA",   "IDFA_FLAG",     "ATTRIBUTION_ID", "SDK_VERSION", "SDK_CAPABILITY",
      "TEST_MODE",    "COPPA",  "NUM_ADS_REQUESTED", "REQUEST_TYPE", "CLIENT_EVENTS", "OS",
      "SDK",          "OSVERS", "BUNDLE",        "APPVERS",       "APPBUILD",     "SCHEMA",
      "MAKE",         "MODEL",  "locale"};
  // Compares a list with a list, so a moved key fails as well as a missing one.
  EXPECT_EQ(parameters.asMap()->keys(), keys);
  // HEIGHT, SCREEN_WIDTH and CLIENT_EVENTS are not in this table. DENSITY and TEMPLATE_ID are
  // expected as text but WIDTH as a number. The template id "4" follows from the 320 x 50 size,
  // not from templateId(), which returns 0.
  const std::pair<const char*, Value> values[] = {
      {"PLACEMENT_ID", "P"},
      {"WIDTH", 320.0},
      {"SCREEN_HEIGHT", 568.0},
      {"DENSITY", "2.000000"},
      {"TEMPLATE_ID", "4"},
      {"IDFA", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
      {"IDFA_FLAG", "1"},
      {"ATTRIBUTION_ID", "attr"},
      {"SDK_VERSION", "4.5.1"},
      {"SDK_CAPABILITY", "[3,4,5,7,9,10,12]"},
      {"TEST_MODE", 1},
      {"COPPA", false},
      {"NUM_ADS_REQUESTED", 1},
      {"REQUEST_TYPE", 0},
      {"OS", "iOS"},
      {"SDK", "ios"},
      {"OSVERS", VVDevice::systemVersion()},
      {"BUNDLE", "viz.vesk.Zorvik"},
      {"APPVERS", "2.3"},
      {"APPBUILD", "77"},
      {"SCHEMA", "json"},
      {"MAKE", "Apple"},
      {"MODEL", "iPhone6,1"},
      {"locale", "de-DE"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(parameters[key], value) << key;
  EXPECT_NE(parameters["CLIENT_EVENTS"].stringOr("").find("\"error_msg\":\"x\""), std::string::npos);
  // The first 33 characters end inside "HEIGHT=50", which is enough to show that the query keeps
  // the map's order.
  EXPECT_EQ(VVAdUtility::createQueryStringFromParameters(parameters).substr(0, 33),
            "PLACEMENT_ID=P&WIDTH=320&HEIGHT=5");

  // With no test device TEST_MODE goes, so 27 keys become 26. The first request drained the log,
  // yet CLIENT_EVENTS stays as an empty text instead of being left out.
  VVAdSettings::clearTestDevices();
  auto second = banner().adRequestParameters();
  EXPECT_EQ(second.size(), 26u);
  EXPECT_EQ(second["CLIENT_EVENTS"], Value(""));
}

// Sizes are floats, and widening one to double must not leak extra digits: 320.1f has to print as
// 320.1, not 320.1000061. The text is the shortest that still names the same float, so a third
// gives 0.33333334.
TEST_F(VVAdEnvironmentDataTest, SizesReachTheBodyAsTheirShortestText) {
  struct Case {
    VVAdCGSize size;
    const char* body;
  } cases[] = {
      {{320, 50}, "&WIDTH=320&HEIGHT=50&"},
      {{320.1f, 50.5f}, "&WIDTH=320.1&HEIGHT=50.5&"},
      {{-1, 250}, "&WIDTH=-1&HEIGHT=250&"},
      {{0, 0}, "&WIDTH=0&HEIGHT=0&"},
      {{0.1f, 1e-7f}, "&WIDTH=0.1&HEIGHT=1e-07&"},
      {{123456.79f, 1.0f / 3.0f}, "&WIDTH=123456.79&HEIGHT=0.33333334&"},
  };
  for (const auto& c : cases) {
    const auto body =
        VVAdUtility::createQueryStringFromParameters(banner(c.size).adRequestParameters());
    // The "&" at both ends of the expected text pins the whole number, so "HEIGHT=50&" can't match
    // a body with 50.5.
    EXPECT_NE(body.find(c.body), std::string::npos) << body.substr(0, 60);
  }
}

// The same -1 x -1 size is valid for a native placement and invalid for a banner. A refused
// definition must return an empty map before it touches the event log.
TEST_F(VVAdEnvironmentDataTest, InvalidDefinitionsGiveNothingAndTouchNothing) {
  auto native = VVAdEnvironmentData::initForNativeAdWithPlacementId("N", 3);
  EXPECT_EQ(native.placementType(), 3);
  EXPECT_EQ(native.adSize().size, (VVAdCGSize{-1, -1}));
  EXPECT_TRUE(native.hasValidDefinition());
  EXPECT_EQ(native.adRequestParameters()["NUM_ADS_REQUESTED"], Value(3));

  // Logged after the native request, which drained the log, and before the two refused ones.
  // Finding it at the end proves that neither of those drained it.
  VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createErrorEventWithMessage("kept"));
  EXPECT_EQ(banner({-1, -1}).adRequestParameters(), Value::map({}));
  EXPECT_EQ(VVAdEnvironmentData(std::nullopt, 1, VVAdCustomSize::customSize({320, 50}), 0)
                .adRequestParameters(),
            Value::map({}));
  // An empty id counts as an id; only an absent one, as in the case above, is invalid.
  EXPECT_TRUE(VVAdEnvironmentData("", 1, {}, 0).hasValidPlacementId());
  EXPECT_NE(VVAdClientEventManager::dumpClientEventsToJson(), "");
}

// Walks through three states: no provider, a provider with tracking refused, and a provider with
// no tracking setting. The identifier is sent whenever the provider gives one, even beside the
// flag "0".
TEST_F(VVAdEnvironmentDataTest, AdvertisingIdentifierAndFlagGoOutAsThePlatformGivesThem) {
  auto& facts = platform::DeviceFacts::shared();
  auto parameters = banner().adRequestParameters();
  EXPECT_FALSE(parameters.asMap()->contains("IDFA"));
  EXPECT_EQ(parameters["IDFA_FLAG"], Value("0"));

  facts.setAdvertisingProvider([] { return std::optional<std::string>("ID"); });
  facts.setAdvertisingTrackingEnabled(false);
  parameters = banner().adRequestParameters();
  EXPECT_EQ(parameters["IDFA"], Value("ID"));
  EXPECT_EQ(parameters["IDFA_FLAG"], Value("0"));
  // With the setting unset the flag follows the provider: "1" here, but "0" at the top of the
  // test, where there was none.
  facts.setAdvertisingTrackingEnabled(std::nullopt);
  EXPECT_EQ(banner().adRequestParameters()["IDFA_FLAG"], Value("1"));
}

// A version of the wrong type, a number or a list, is dropped and logged, while a key that the
// bundle lacks is dropped silently.
TEST_F(VVAdEnvironmentDataTest, VersionsThatAreNotTextAreLeftOutWithAnEvent) {
  for (const Value& version : {Value(2), Value::list({"2"})}) {
    // This inner bundle has only the short version, so BUNDLE goes missing too.
    platform::EnvironmentScope bundle;
    bundle.setBundle(platform::Bundle::withInfo(Value::map({{"CFBundleShortVersionString", version}})));
    auto parameters = banner().adRequestParameters();
    EXPECT_FALSE(parameters.asMap()->contains("APPVERS"));
    EXPECT_FALSE(parameters.asMap()->contains("BUNDLE"));
    // The request drains the log for CLIENT_EVENTS before it reads the versions, so the event they
    // cause is still here to dump. Dumping also clears it for the next round.
    auto events = VVAdClientEventManager::dumpClientEventsToJson();
    EXPECT_NE(events.find("CFBundleShortVersionString"), std::string::npos);
    // The bundle has no CFBundleVersion at all, so no event may name it. The needle ends in a
    // backslash and a quote because the key is quoted inside text that is itself escaped in the
    // JSON.
    EXPECT_EQ(events.find("CFBundleVersion\\\""), std::string::npos);
  }
  // With no preferred language the locale falls back to "en".
  platform::DeviceFacts::shared().setPreferredLanguages({});
  EXPECT_EQ(banner().adRequestParameters()["locale"], Value("en"));
}

// Known banner sizes map to their own ids, 0 x 0 depends on orientation and device, and other
// sizes give 200.
TEST_F(VVAdEnvironmentDataTest, TemplateIdsFollowTheSizeAndTheScreen) {
  auto app = platform::Application::sharedApplication();
  struct Case {
    VVAdCGSize size;
    platform::InterfaceOrientation orientation;
    platform::UserInterfaceIdiom idiom;
    long id;
  };
  using O = platform::InterfaceOrientation;
  using I = platform::UserInterfaceIdiom;
  // Matches are exact: 320 x 50 gives 4, but 320 x 50.5 falls through to 200. A flexible width has
  // its own ids, so -1 x 50 gives 5. For 0 x 0 a phone gives 102 upright and 101 sideways, and a
  // portrait pad gives 103.
  const Case cases[] = {
      {{320, 50}, O::Portrait, I::Phone, 4},         {{-1, 50}, O::Portrait, I::Phone, 5},
      {{-1, 90}, O::Portrait, I::Phone, 6},          {{0, 0}, O::Portrait, I::Phone, 102},
      {{0, 0}, O::LandscapeLeft, I::Phone, 101},     {{0, 0}, O::Portrait, I::Pad, 103},
      {{-1, 250}, O::Portrait, I::Phone, 7},         {{300, 250}, O::Portrait, I::Phone, 200},
      {{320, 50.5}, O::Portrait, I::Phone, 200},
  };
  for (const auto& c : cases) {
    app->setStatusBarOrientation(c.orientation);
    platform::DeviceFacts::shared().setUserInterfaceIdiom(c.idiom);
    EXPECT_EQ(VVAdUtility::getTemplateID(VVAdCustomSize::customSize(c.size)), c.id)
        << c.size.width << "x" << c.size.height;
  }
  // A square screen counts as landscape.
  app->setStatusBarOrientation(O::Portrait);
  platform::DeviceFacts::shared().setUserInterfaceIdiom(I::Phone);
  // The status bar still says portrait, so the 101 below can come only from the equal sides.
  platform::DeviceFacts::shared().setScreen({400, 400, 2});
  EXPECT_EQ(VVAdUtility::getTemplateID(VVAdCustomSize::customSize({0, 0})), 101);
}

TEST_F(VVAdEnvironmentDataTest, TheScreenSizeFollowsTheOrientation) {
  auto app = platform::Application::sharedApplication();
  auto& facts = platform::DeviceFacts::shared();
  // Kept to show at the end that size() does not turn with the interface, unlike
  // sizeInOrientation().
  const VVAdCGSize first = VVScreen::size();
  struct Case {
    const char* version;
    platform::InterfaceOrientation orientation;
    VVAdCGSize size;
  };
  // From iOS 8 on the platform turns the screen bounds itself, before that it doesn't. One version
  // from either side must give the same result, or a size would be swapped twice or not at all.
  const Case cases[] = {
      {"9.3", platform::InterfaceOrientation::LandscapeLeft, {568, 320}},
      {"7.1", platform::InterfaceOrientation::LandscapeRight, {568, 320}},
      {"7.1", platform::InterfaceOrientation::Portrait, {320, 568}},
      {"9.3", platform::InterfaceOrientation::PortraitUpsideDown, {320, 568}},
  };
  for (const auto& c : cases) {
    facts.setSystemVersion(c.version);
    app->setStatusBarOrientation(c.orientation);
    EXPECT_EQ(VVScreen::sizeInOrientation(), c.size) << c.version;
    EXPECT_EQ(VVScreen::boundsInOrientation(), (VVAdCGRect{0, 0, c.size}));
    EXPECT_EQ(VVScreen::orientation(), static_cast<int>(c.orientation));
  }
  EXPECT_EQ(VVScreen::size(), first);
  EXPECT_EQ(VVScreen::nativeScale(), VVScreen::scale());

  int refused = 0;
  // A second thread stands for any caller off the main thread. It is joined before the count is
  // read, so the plain int needs no lock.
  std::thread([&] {
    // The unary plus turns each lambda into a function pointer; without it the four would have
    // different types and could not share one list.
    for (auto call : {+[] { VVScreen::recomputeCachedState(); }, +[] { VVScreen::orientation(); },
                      +[] { VVScreen::sizeInOrientation(); }, +[] { VVScreen::boundsInOrientation(); }}) {
      try {
        call();
      } catch (const platform::Exception& e) {
        // Adds 1 only when the reason matches, so a call that returns normally or throws with
        // another text leaves the total below 4.
        refused += e.reason() == "This method must be called on the main thread";
      }
    }
  }).join();
  EXPECT_EQ(refused, 4);
}

// The scale is cached at the screen's first use, so this runs in a fresh process.
TEST(VVAdEnvironmentDataDeathTest, DensityIsTheScreenScale) {
  // This style runs the test binary again for the child, so the child has no cached scale. The
  // default style may just fork and inherit one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 if DENSITY is "3.000000", otherwise 1. The screen
  // must be set before the parameters are built, since that first use fixes the scale.
  EXPECT_EXIT(
      {
        platform::DeviceFacts::shared().setScreen({414, 736, 3});
        auto density = VVAdEnvironmentData("P", 1, VVAdCustomSize::customSize({320, 50}), 0)
                           .adRequestParameters()["DENSITY"];
        std::exit(density == Value("3.000000") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
