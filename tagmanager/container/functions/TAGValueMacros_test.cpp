/*
 * Checks the value macros, the data-layer macro and the random macro by calling evaluate()
 * directly, without an engine. The fixture scripts the bundle's info and the shared device facts,
 * and captures the log so that tests can check error lines too. Most checks run from tables of
 * cases. Where the default value is expected, several tests compare pointers, so they also require
 * the one shared default object and not merely an equal one.
 */
#include "tagmanager/container/functions/TAGValueMacros.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Environment.h"
#include "tagmanager/container/functions/TAGDataLayerMacro.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/container/functions/TAGRandom.h"
#include "testing/FakeClockScope.h"

namespace {

using namespace functest;

class TAGValueMacrosTest : public ::testing::Test {
 protected:
  // DeviceFacts is shared by the whole process, so it is reset here and again in the destructor;
  // otherwise a language or screen set by one test would leak into the next. environment_ is
  // already built when this body runs, which lets it call setInfo().
  TAGValueMacrosTest() {
    platform::DeviceFacts::shared().reset();
    setInfo(platform::Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"},
                                  {"CFBundleName", "Zorvik"},
                                  {"CFBundleShortVersionString", "4.2"}}));
  }
  ~TAGValueMacrosTest() override { platform::DeviceFacts::shared().reset(); }
  // Replaces the whole info dictionary, so keys that are left out become missing, not unchanged.
  void setInfo(platform::Value info) {
    environment_.setBundle(platform::Bundle::withInfo(std::move(info)));
  }
  static TAGPValuePtr run(TAGFunctionCallImplementation& macro, TAGPValueMap parameters = {}) {
    return macro.evaluate(parameters);
  }
  LoggerScope log;
  platform::EnvironmentScope environment_;
};

TEST_F(TAGValueMacrosTest, PlatformFacts) {
  auto& device = platform::DeviceFacts::shared();
  device.setSystemVersion("9.3.5");
  device.setPreferredLanguages({"en-US", "de"});
  device.setScreen({320, 568, 2});
  // The extra digits past the millisecond show that the time is truncated: rounding would end in
  // 124, not 123.
  zvtest::FakeClockScope clock(platform::Date::fromUnix(1'700'000'000.1239));

  TAGAppId ai;
  TAGAppName an;
  TAGAppVersion av;
  TAGContainerVersionMacro ctv("17");
  TAGDeviceName dn;
  TAGManagerVersionMacro tmv;
  TAGLanguage l;
  TAGOsVersion ov;
  TAGPlatform p;
  TAGResolution rs;
  TAGRuntimeVersion rv;
  TAGSdkVersion sv;
  TAGTime t;
  // Holds a reference to the macro, so the macros above must outlive the table.
  struct Case {
    TAGFunctionCallImplementation& macro;
    TAGPValuePtr expected;
    bool cacheable;
  } cases[] = {
      {ai, str("viz.vesk.Zorvik"), true},
      {an, str("Zorvik"), true},
      {av, str("4.2"), true},
      {ctv, str("17"), true},
      {dn, str("iPhone"), true},
      {tmv, str("3.12"), true},
      {l, str("en-us"), false},
      {ov, str("9.3.5"), true},
      {p, str("iOS"), true},
      {rs, str("640x1136"), true},
      {rv, num(92886563), true},
      {sv, str("9.3.5"), true},
      {t, num(1'700'000'000'123), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.macro.instanceFunctionId());
    EXPECT_TRUE(TAGPBMessage::isEqual(*run(c.macro), *c.expected)) << TAGPBMessage::text(*run(c.macro));
    EXPECT_EQ(c.macro.isCacheable(), c.cacheable);
    // None of these macros needs a parameter, so an empty map is enough.
    EXPECT_TRUE(c.macro.hasRequiredKeys({}));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TAGValueMacrosTest, MissingFactsGiveTheDefaultValue) {
  TAGAppName an;
  TAGAppVersion av;
  // An empty name is passed over in favour of the identifier; with the identifier gone too, the
  // next case gets the default value and an error line.
  setInfo(platform::Value::map({{"CFBundleName", ""}, {"CFBundleIdentifier", "id.only"}}));
  EXPECT_EQ(run(an)->string(), "id.only");
  setInfo(platform::Value::map({{"CFBundleName", ""}}));
  EXPECT_EQ(run(an), TAGTypes::defaultValue());
  EXPECT_EQ(log.lines().back(), "E Application name cannot be retrieved.");
  // The version has no fallback key: its null goes straight to the conversion, which logs its own
  // error.
  EXPECT_EQ(run(av), TAGTypes::defaultValue());
  EXPECT_EQ(log.lines().back(), "E Converting to Value from unknown object type: nil");

  platform::DeviceFacts::shared().setPreferredLanguages({});
  TAGLanguage l;
  EXPECT_EQ(run(l), TAGTypes::defaultValue());

  // A screen whose pixels are not whole rounds up; none gives 0x0.
  platform::DeviceFacts::shared().setScreen({414, 736, 2.61});
  TAGResolution rs;
  // 414 times 2.61 is 1080.54 and 736 times 2.61 is 1920.96; both go up to the next whole pixel.
  EXPECT_EQ(run(rs)->string(), "1081x1921");
}

TEST_F(TAGValueMacrosTest, ConstantAndEventMacros) {
  TAGConstantMacro c;
  auto listValue = value(list({obj("a"), TAGNumber::withInt64(2)}));
  // Compares pointers: the constant comes back as the same object, not as a copy.
  EXPECT_EQ(run(c, {{"value", listValue}}), listValue);
  EXPECT_FALSE(c.hasRequiredKeys({}));

  // Without an engine (or outside a tag run, see the built-in functions' test) "_e" has no
  // event.
  TAGEventMacro e{std::weak_ptr<TAGRuntime>()};
  EXPECT_FALSE(e.isCacheable());
  EXPECT_EQ(run(e), TAGTypes::defaultValue());
}

TEST_F(TAGValueMacrosTest, DataLayerMacro) {
  auto dataLayer = TAGDataLayer::dataLayer();
  // "cleared" holds an explicit null, which counts as present: its case expects the shared default
  // value and not the 7 offered as "default_value". Only the "missing" name falls back to that
  // parameter.
  dataLayer->push(map({{"user", map({{"id", obj("u1")}})},
                       {"cleared", TAGNull::null()},
                       {"count", TAGNumber::withInt64(3)}}));
  TAGDataLayerMacro v(dataLayer);
  EXPECT_FALSE(v.isCacheable());
  struct Case {
    const char* name;
    TAGPValuePtr defaultValue;
    TAGPValuePtr expected;
  } cases[] = {
      {"user.id", nullptr, str("u1")},
      {"count", str("x"), num(3)},
      {"cleared", num(7), TAGTypes::defaultValue()},
      {"missing", num(7), num(7)},
      {"missing", nullptr, TAGTypes::defaultValue()},
  };
  for (const auto& c : cases) {
    TAGPValueMap parameters{{"name", str(c.name)}};
    // A null here means the parameter is left out altogether, which differs from passing an empty
    // value.
    if (c.defaultValue) parameters["default_value"] = c.defaultValue;
    auto result = v.evaluate(parameters);
    EXPECT_TRUE(TAGPBMessage::isEqual(*result, *c.expected)) << c.name;
    if (c.expected == TAGTypes::defaultValue()) {
      EXPECT_EQ(result, TAGTypes::defaultValue());
    }
  }
}

// A source that answers scripted draws and records the bounds it was asked for.
struct ScriptedSource {
  // Answers are taken from the front; once they run out, each draw gives bound - 1, the highest
  // one possible since the bound itself is excluded.
  std::deque<std::uint32_t> draws;
  std::vector<std::uint32_t> bounds;
  TAGRandom::Source source() {
    // The lambda keeps a pointer to this object, so the ScriptedSource must outlive any TAGRandom
    // made from it.
    return [this](std::uint32_t bound) {
      bounds.push_back(bound);
      std::uint32_t draw = draws.empty() ? bound - 1 : draws.front();
      if (!draws.empty()) draws.pop_front();
      return draw;
    };
  }
};

TEST_F(TAGValueMacrosTest, RandomRangeAndFallbacks) {
  struct Case {
    TAGPValuePtr min, max;
    std::uint32_t expectedBound;  // 0: no draw
    std::int64_t drawnHigh;       // the result for the highest draw
  } cases[] = {
      {num(5), num(5), 0, 5},
      {num(0), num(1), 1, 0},
      {num(10), num(20), 10, 19},
      {str("-3"), str("2.4"), 5, 1},                   // width 5.4 rounds to 5
      {num(10), num(1), 2147483647, 2147483646},       // min above max: default range
      {nullptr, num(100), 2147483647, 2147483646},     // one bound alone is ignored
      {str("abc"), num(100), 2147483647, 2147483646},  // not a number
      {TAGTypes::defaultValue(), num(100), 2147483647, 2147483646},
  };
  // No draws are scripted, so each case gets the highest one. For 10 to 20 the bound is 10, the
  // draw 9 and the result 19, which shows that the maximum is excluded. For -3 to 2.4 the bound is
  // 5, the draw 4 and the result 1. Equal bounds return the minimum without asking the source.
  for (const auto& c : cases) {
    ScriptedSource scripted;
    TAGRandom r(scripted.source());
    TAGPValueMap parameters;
    if (c.min) parameters["min"] = c.min;
    if (c.max) parameters["max"] = c.max;
    auto result = r.evaluate(parameters);
    EXPECT_EQ(result->type(), TAGPValue::Integer);
    EXPECT_EQ(result->integer(), c.drawnHigh);
    EXPECT_EQ(scripted.bounds, c.expectedBound ? std::vector<std::uint32_t>{c.expectedBound}
                                               : std::vector<std::uint32_t>{});
  }
}

TEST_F(TAGValueMacrosTest, RandomOverWideRangesUsesTwoDraws) {
  ScriptedSource scripted;
  scripted.draws = {0x80000000u, 0};  // a fraction of one half
  TAGRandom r(scripted.source());
  // The width of 10^12 does not fit a 32-bit bound, hence two draws; half of it is 500000000000.
  auto result = r.evaluate({{"min", num(0)}, {"max", num(1'000'000'000'000)}});
  EXPECT_EQ(result->integer(), 500'000'000'000);
  EXPECT_EQ(scripted.bounds, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));

  // Huge bounds saturate instead of overflowing the integer.
  TAGRandom huge(scripted.source());
  EXPECT_EQ(huge.evaluate({{"min", str("1e300")}, {"max", str("1e300")}})->integer(),
            std::numeric_limits<std::int64_t>::max());

  // The system source stays within its range.
  TAGRandom system;
  // The maximum is excluded, so 3 to 6 may give 3, 4 or 5. The loop checks the limits only, not
  // how evenly the values fall.
  for (int i = 0; i < 50; ++i) {
    auto v = system.evaluate({{"min", num(3)}, {"max", num(6)}})->integer();
    EXPECT_GE(v, 3);
    EXPECT_LE(v, 5);
  }
}

}  // namespace
