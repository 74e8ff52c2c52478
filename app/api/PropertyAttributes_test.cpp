/*
 * Checks copyPropertyAttributes with two tables: strings that parse, compared field by field, and
 * strings that must return null and log an error. A third test covers input that is reported but
 * skipped. The log is read through LogCapture, so the expected texts must follow the wording of
 * the parser's messages.
 */
#include "app/api/PropertyAttributes.h"

#include <gtest/gtest.h>

#include "testing/LogCapture.h"

namespace {

using Policy = mtl_moa_propertyAttributes::MemoryPolicy;

TEST(PropertyAttributesTest, ParsesWellFormedStrings) {
  struct Case {
    std::string attributes;
    std::string property;
    std::string type;
    std::optional<std::string> valueClass;
    Policy policy;
    bool readonly;
    bool nonatomic;
    std::optional<std::string> ivar;
    std::string getter;
    std::string setter;
  };
  // The rows cover a class name, a plain type, explicit accessor names, nested structures, a
  // pointer with D, and an empty class name. The readonly count row still expects setCount:, since
  // a setter name is derived whenever S is missing.
  const Case cases[] = {
      {"T@\"NSString\",C,N,V_title", "title", "@\"NSString\"", "NSString", Policy::Copy, false,
       true, "_title", "title", "setTitle:"},
      {"Ti,R,N,V_count", "count", "i", std::nullopt, Policy::Assign, true, true, "_count", "count",
       "setCount:"},
      {"T@,&,GisOn,SsetOn:,V_on", "on", "@", std::nullopt, Policy::Retain, false, false, "_on",
       "isOn", "setOn:"},
      {"T{CGRect={CGPoint=dd}{CGSize=dd}},N,V_frame", "frame", "{CGRect={CGPoint=dd}{CGSize=dd}}",
       std::nullopt, Policy::Assign, false, true, "_frame", "frame", "setFrame:"},
      {"T^{opaque=},D", "handle", "^{opaque=}", std::nullopt, Policy::Assign, false, false,
       std::nullopt, "handle", "setHandle:"},
      {"T@\"\",W", "thing", "@\"\"", std::nullopt, Policy::Assign, false, false, std::nullopt,
       "thing", "setThing:"},
  };
  for (auto& c : cases) {
    auto parsed = copyPropertyAttributes(c.attributes, c.property);
    // Stops the test on null, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.attributes;
    EXPECT_EQ(parsed->type, c.type) << c.attributes;
    EXPECT_EQ(parsed->valueClass, c.valueClass) << c.attributes;
    EXPECT_EQ(parsed->memoryPolicy, c.policy) << c.attributes;
    EXPECT_EQ(parsed->readonly, c.readonly) << c.attributes;
    EXPECT_EQ(parsed->nonatomic, c.nonatomic) << c.attributes;
    EXPECT_EQ(parsed->ivar, c.ivar) << c.attributes;
    EXPECT_EQ(parsed->getter, c.getter) << c.attributes;
    EXPECT_EQ(parsed->setter, c.setter) << c.attributes;
  }
}

TEST(PropertyAttributesTest, RejectsMalformedStringsWithAnError) {
  struct Case {
    std::optional<std::string> attributes;
    std::string logged;
  };
  // Each row fails at a different check. In Ti,G,N the selector is read up to the next comma and
  // comes out empty; in T{broken,N no closing brace turns up before the end.
  const Case cases[] = {
      {std::nullopt, "Could not get attribute string from property p"},
      {"i,N", "to start with 'T'"},
      {"T,N", "Invalid type"},
      {"T{broken,N", "Could not read past type"},
      {"T@\"NSString,N", "Could not read class name"},
      {"Ti,G,N", "Found zero length selector name"},
      {"Ti,X", "Unrecognized attribute string flag 'X'"},
  };
  for (auto& c : cases) {
    // One capture per row, so that a message from an earlier row does not satisfy this one.
    zvtest::LogCapture log;
    EXPECT_EQ(copyPropertyAttributes(c.attributes, "p"), nullptr) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    EXPECT_TRUE(log.contains("ERROR: ")) << c.logged;
  }
}

TEST(PropertyAttributesTest, OldStyleEncodingAndTrailingTextAreSkipped) {
  zvtest::LogCapture log;
  // The text after t is skipped only up to the comma, so the N behind it still counts.
  auto parsed = copyPropertyAttributes("Ti,tfoo,N", "n");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->nonatomic);
  EXPECT_TRUE(log.contains("Old-style type encoding is unsupported"));

  // The type ends after i, and no comma follows, so the flag loop never starts.
  auto trailing = copyPropertyAttributes("Tiextra", "n");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->type, "i");
  EXPECT_TRUE(log.contains("Warning: Unparsed data \"extra\""));
}

}  // namespace
