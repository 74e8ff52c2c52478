/*
 * Checks the conversion from JSON text to constant macros, both for accepted input and for input
 * that throws or yields nothing. Most cases go through one helper that feeds a literal to the byte
 * entry point, so parsing, normalising and building are exercised together. The null object is
 * passed directly to the object entry point.
 */
#include "tagmanager/core/TAGSerialization.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "testing/LogCapture.h"

namespace {

TAGExpandedResourcePtr fromJSON(const char* json) {
  return TAGSerialization::expandResourceFromData(platform::Data::fromString(json));
}

TEST(TAGSerializationTest, TopLevelEntriesBecomeConstantMacros) {
  // Four entries of different types give four macros; the nested map under "d" counts as one
  // value, not as further macros.
  auto resource = fromJSON(R"({"a":true,"b":3,"c":"x","d":{"e":false}})");
  EXPECT_TRUE(resource->rules().empty());
  EXPECT_EQ(resource->version(), "");
  ASSERT_EQ(resource->allMacros().size(), 4u);
  struct Case {
    const char* name;
    TAGPValue::Type type;
  } cases[] = {{"a", TAGPValue::Boolean},
               {"b", TAGPValue::Integer},
               {"c", TAGPValue::String},
               {"d", TAGPValue::Map}};
  for (const auto& c : cases) {
    const auto* macros = resource->macrosByName(c.name);
    ASSERT_TRUE(macros && macros->size() == 1) << c.name;
    const auto& call = *(*macros)[0];
    EXPECT_EQ(call.propertyForKey("function")->function_id(), "_c");
    EXPECT_EQ(call.propertyForKey("instance_name")->string(), c.name);
    EXPECT_EQ(call.propertyForKey("value")->type(), c.type) << c.name;
  }
  EXPECT_TRUE((*resource->macrosByName("a"))[0]->propertyForKey("value")->boolean());
  // The false inside "d" must still be a boolean, which shows that normalising reaches nested
  // maps.
  EXPECT_EQ((*resource->macrosByName("d"))[0]->propertyForKey("value")->map_value(0).type(),
            TAGPValue::Boolean);
}

TEST(TAGSerializationTest, UnsupportedTypesThrowAndNonMapsGiveNoMacros) {
  // The list sits directly under a key and the null one map deeper, so the second input throws
  // from the recursive call.
  for (const char* json : {R"({"a":[1]})", R"({"a":{"b":null}})"}) {
    try {
      fromJSON(json);
      ADD_FAILURE() << json;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), TAGSerialization::kNotSupportedException);
      EXPECT_TRUE(e.reason() == "Type list is not supported" ||
                  e.reason() == "Type null is not supported")
          << e.reason();
    }
  }
  zvtest::LogCapture log;
  // Valid JSON, but a string has no entries to loop over; the next input fails to parse and
  // arrives as null.
  EXPECT_TRUE(fromJSON(R"("just text")")->allMacros().empty());
  EXPECT_TRUE(fromJSON("{not json")->allMacros().empty());
  EXPECT_TRUE(
      TAGSerialization::expandedResourceFromDeserializedObject(nullptr)->allMacros().empty());
}

}  // namespace
