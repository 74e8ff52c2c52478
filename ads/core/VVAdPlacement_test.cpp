/*
 * Checks how placement definitions read reply objects: defaults, conversions and repeated reads.
 * The event log serves as a second result, showing which odd values were reported and which were
 * accepted silently.
 */
#include "ads/core/VVAdPlacement.h"

#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Value;

// The text must be valid JSON, since the parse result is unwrapped without a check.
Value json(const char* text) { return platform::JSON::parse(std::string_view(text)).value(); }

TEST(VVAdPlacementDefinitionTest, MissingOrMalformedDefinitionsKeepTheDefaults) {
  // An empty map, a null and a text take different ways through the code, the last two by the
  // early return, and must end in the same defaults.
  for (const Value& data : {Value::map({}), Value(), Value("definition")}) {
    VVAdPlacementDefinition definition(data);
    EXPECT_EQ(definition.type(), 0);
    EXPECT_EQ(definition.minViewabilityPercentage(), 1);
    EXPECT_EQ(definition.refreshInterval(), 0);
    EXPECT_EQ(definition.refreshThreshold(), 20);
    EXPECT_EQ(definition.maxPodSlots(), 1u);
    EXPECT_EQ(definition.maxDuration(), 0.0);
    EXPECT_EQ(definition.maxPodDuration(), 0.0);
    EXPECT_EQ(definition.minViewabilityDuration(), 0.0);
    EXPECT_FALSE(definition.isCacheable());
    EXPECT_EQ(definition.placementSize().size, (VVAdCGSize{-2, -2}));
  }
}

TEST(VVAdPlacementDefinitionTest, ValuesByTable) {
  // Leftover events would make the first row look as if it had logged one.
  VVAdClientEventManager::dumpClientEventsToJson();
  struct Case {
    const char* data;
    std::function<bool(const VVAdPlacementDefinition&)> holds;
    bool event;
  };
  // The last column says whether reading the row logs an event. "Banner" is proper text that
  // matches no type, so it is silent, while the number 1 is the wrong type and is logged. The text
  // "30" is converted but logged; the text "true" is converted without an event. A slot count of
  // -1 wraps to 4294967295 in the unsigned field.
  const Case cases[] = {
      {R"({"type":"banner"})", [](auto& d) { return d.type() == 1; }, false},
      {R"({"type":"native"})", [](auto& d) { return d.type() == 3; }, false},
      {R"({"type":"Banner"})", [](auto& d) { return d.type() == 0; }, false},
      {R"({"type":1})", [](auto& d) { return d.type() == 0; }, true},
      {R"({"placement_width":320,"placement_height":50})",
       [](auto& d) { return d.placementSize().size == VVAdCGSize{320, 50}; }, false},
      {R"({"placement_width":-1,"placement_height":250})",
       [](auto& d) { return d.placementSize().size == VVAdCGSize{-1, 250}; }, false},
      {R"({"placement_width":320})",
       [](auto& d) { return d.placementSize().size == VVAdCGSize{-2, -2}; }, false},
      {R"({"cacheable":"true"})", [](auto& d) { return d.isCacheable(); }, false},
      {R"({"max_pod_slots":-1})", [](auto& d) { return d.maxPodSlots() == 4294967295u; }, false},
      {R"({"refresh":"30"})", [](auto& d) { return d.refreshInterval() == 30; }, true},
      {R"({"refresh_threshold":0,"min_viewability_percentage":50,"max_duration":1.5})",
       [](auto& d) {
         return d.refreshThreshold() == 0 && d.minViewabilityPercentage() == 50 &&
                d.maxDuration() == 1.5;
       },
       false},
  };
  for (const auto& c : cases) {
    VVAdPlacementDefinition definition(json(c.data));
    EXPECT_TRUE(c.holds(definition)) << c.data;
    // Dumping also empties the log, so a row's events don't count against the next.
    EXPECT_EQ(!VVAdClientEventManager::dumpClientEventsToJson().empty(), c.event) << c.data;
  }
}

// The second object names neither field: the refresh interval stays 30 because its present value
// is the fallback, but cacheable falls back to a fixed false.
TEST(VVAdPlacementDefinitionTest, AnotherIngestKeepsFieldsButResetsCacheable) {
  VVAdPlacementDefinition definition(json(R"({"cacheable":true,"refresh":30})"));
  EXPECT_TRUE(definition.isCacheable());
  definition.ingestPlacementData(json(R"({"refresh_threshold":5})"));
  EXPECT_FALSE(definition.isCacheable());
  EXPECT_EQ(definition.refreshInterval(), 30);
  EXPECT_EQ(definition.refreshThreshold(), 5);
}

}  // namespace
