/*
 * Checks the conversions of TAGTypes in both directions, then the escaping helpers built on them.
 * Most failure cases compare shared pointers, not contents, because a fallback is recognised by
 * identity: an equal-looking zero or empty string is a valid result. A log capture proves which
 * error line a failure wrote, and it is cleared between steps so that an earlier line cannot
 * satisfy a later check.
 */
#include "tagmanager/core/TAGTypes.h"

#include <gtest/gtest.h>

#include "tagmanager/core/TAGDistinctZero.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"
#include "testing/LogCapture.h"

namespace {

using tagtest::intValue;
using tagtest::num;
using tagtest::str;
using tagtest::stringValue;

TAGObjectPtr dbl(double v) { return TAGNumber::withDouble(v); }

// EXPECT_NE on these pointers compares addresses, while the isEqual and text checks compare
// contents. Both must hold: the numeric fallbacks all read as zero, yet a caller can still tell
// which conversion failed.
TEST(TAGTypesTest, FallbacksAreDistinctObjectsThatReadAsZeroOrEmpty) {
  EXPECT_NE(TAGTypes::defaultNumber(), TAGTypes::defaultInt64());
  EXPECT_NE(TAGTypes::defaultNumber(), TAGTypes::defaultDouble());
  EXPECT_NE(TAGTypes::defaultInt64(), TAGTypes::defaultDouble());
  EXPECT_TRUE(TAGTypes::defaultNumber()->isEqual(*TAGTypes::defaultInt64()));
  EXPECT_EQ(TAGTypes::defaultNumber()->stringValue(), "0");
  EXPECT_EQ(TAGTypes::defaultString()->string(), "");
  EXPECT_EQ(TAGTypes::defaultValue()->type(), TAGPValue::String);
  EXPECT_EQ(TAGTypes::defaultValue()->string(), "");
  EXPECT_FALSE(TAGTypes::defaultBoolean()->boolValue());
  EXPECT_NE(TAGTypes::defaultBoolean(), TAGBoolean::no());
  EXPECT_EQ(TAGTypes::defaultObject(), nullptr);

  // A real empty string or zero is never the fallback.
  EXPECT_EQ(TAGTypes::objectToString(nullptr), TAGTypes::defaultString());
  EXPECT_NE(TAGTypes::objectToString(str("")), TAGTypes::defaultString());
  // Each call makes a new zero, and objectToNumber hands back the very object it was given. A
  // caller can therefore use such a zero as its own marker and recognise it after a conversion.
  auto zero = TAGDistinctZero::distinctZero();
  EXPECT_NE(zero, TAGDistinctZero::distinctZero());
  EXPECT_EQ(TAGTypes::objectToNumber(zero), zero);
  EXPECT_NE(TAGTypes::objectToNumber(num(0)), TAGTypes::defaultNumber());
}

TEST(TAGTypesTest, ObjectsToText) {
  auto nested = TAGList::make(
      {str("a"), num(1), TAGMap::withStringKeys({{"k", TAGBoolean::booleanWithBool(true)}})});
  struct Case {
    TAGObjectPtr object;
    const char* text;
  } cases[] = {
      {nested, "[a, 1, {k=true}]"},
      {TAGList::make({num(1), str("a"), TAGList::make({num(2)})}), "[1, a, [2]]"},
      {TAGList::make({}), "[]"},
      {TAGMap::make({}), "{}"},
      {dbl(2.5), "2.5"},
      {dbl(3.0), "3"},
      {TAGNumber::withBool(true), "1"},
      {TAGBoolean::booleanWithBool(false), "false"},
      {TAGNull::null(), "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(TAGTypes::objectToString(c.object)->string(), c.text);
}

// The integral column tells whether the whole text was read as a 64-bit integer. "1e3" is a whole
// number but takes the double route, and twenty nines exceed the 64-bit range, so they also become
// a double, which rounds to exactly 1e20. White space is accepted before the number but not after
// it.
TEST(TAGTypesTest, TextToNumbers) {
  struct Case {
    const char* text;
    bool isNumber;
    bool integral;
    double value;
  } cases[] = {
      {"42", true, true, 42},
      {"4.5", true, false, 4.5},
      {" 7", true, true, 7},
      {"\n-3", true, true, -3},
      {"+8", true, true, 8},
      {"1e3", true, false, 1000},
      {".5", true, false, 0.5},
      {"7 ", false, false, 0},
      {"abc", false, false, 0},
      {"", false, false, 0},
      {"12abc", false, false, 0},
      {"-", false, false, 0},
      {"99999999999999999999", true, false, 1e20},
  };
  for (const auto& c : cases) {
    auto n = TAGTypes::numberWithString(c.text);
    ASSERT_EQ(n != nullptr, c.isNumber) << c.text;
    // Text that is no number gives a null pointer here, not a fallback, so the remaining columns
    // have nothing to be checked against.
    if (!n) continue;
    EXPECT_EQ(TAGTypes::isInt64ableNumber(n), c.integral) << c.text;
    EXPECT_EQ(n->doubleValue(), c.value) << c.text;
  }
}

TEST(TAGTypesTest, ScalarConversionsAndTheirFallbacks) {
  zvtest::LogCapture log;
  // The conversion passes through the general number parser, yet a failure must log once and
  // answer the 64-bit fallback rather than the parser's own.
  EXPECT_EQ(TAGTypes::objectToInt64(str("12abc")), TAGTypes::defaultInt64());
  EXPECT_TRUE(log.contains("TagManager error: Failed to convert 12abc to a number."));
  EXPECT_EQ(log.count("Failed to convert"), 1u);

  EXPECT_EQ(TAGTypes::objectToInt64(dbl(3.7))->int64Value(), 3);
  // The text is first read as the double -3.7 and then cut toward zero, giving -3 where rounding
  // down would give -4.
  EXPECT_EQ(TAGTypes::objectToInt64(str("-3.7"))->int64Value(), -3);
  auto five = TAGTypes::objectToDouble(num(5));
  EXPECT_TRUE(TAGTypes::isDoubleableNumber(five));
  EXPECT_EQ(five->doubleValue(), 5.0);
  EXPECT_EQ(TAGTypes::objectToDouble(str("x")), TAGTypes::defaultDouble());

  EXPECT_TRUE(TAGTypes::objectToBoolean(str("TRUE"))->boolValue());
  log.clear();
  EXPECT_EQ(TAGTypes::objectToBoolean(str("yes")), TAGTypes::defaultBoolean());
  // The number is judged by its text "1", which is neither "true" nor "false", so this adds the
  // second of the two error lines counted below.
  EXPECT_EQ(TAGTypes::objectToBoolean(num(1)), TAGTypes::defaultBoolean());
  EXPECT_EQ(log.count("Failed to parse an invalid boolean: "), 2u);

  // The index type passes neither numeric test; a boolean never counts as a number.
  auto index = TAGNumber::withUnsigned(4);
  EXPECT_FALSE(TAGTypes::isInt64ableNumber(index));
  EXPECT_FALSE(TAGTypes::isDoubleableNumber(index));
  EXPECT_FALSE(TAGTypes::isInt64ableNumber(TAGBoolean::yes()));
  EXPECT_TRUE(TAGTypes::isInt64ableNumber(TAGNumber::withBool(true)));

  log.clear();
  // The direct readers do not parse: the text "4" gives 0 here, although objectToInt64 would read
  // it as 4.
  EXPECT_EQ(TAGTypes::getInt64(str("4")), 0);
  EXPECT_EQ(TAGTypes::getDouble(nullptr), 0);
  EXPECT_EQ(TAGTypes::getInt64(dbl(-2.9)), -2);
  // A double beyond the 64-bit range is clamped to the nearest limit. A plain cast would be
  // undefined behaviour in C++.
  EXPECT_EQ(TAGTypes::getInt64(dbl(1e300)), INT64_MAX);
  EXPECT_TRUE(log.contains("getInt64 did not receive NSNumber"));
  EXPECT_TRUE(log.contains("getDouble did not receive NSNumber"));
}

TEST(TAGTypesTest, ObjectsToValues) {
  // A floating number becomes a String value, so its type does not survive a trip to a value and
  // back.
  auto v = TAGTypes::objectToValue(dbl(2.5));
  EXPECT_EQ(v->type(), TAGPValue::String);
  EXPECT_EQ(v->string(), "2.5");
  v = TAGTypes::objectToValue(num(7));
  EXPECT_EQ(v->type(), TAGPValue::Integer);
  EXPECT_EQ(v->integer(), 7);
  v = TAGTypes::objectToValue(TAGBoolean::booleanWithBool(false));
  EXPECT_EQ(v->type(), TAGPValue::Boolean);
  // The presence check tells a stored false from a field that was never set, since both read as
  // false.
  EXPECT_TRUE(v->has_boolean());
  EXPECT_FALSE(v->boolean());

  v = TAGTypes::objectToValue(TAGMap::withStringKeys({{"a", TAGList::make({num(1), str("x")})}}));
  ASSERT_EQ(v->type(), TAGPValue::Map);
  EXPECT_EQ(v->map_key(0).string(), "a");
  EXPECT_EQ(v->map_value(0).list_item(1).string(), "x");
  EXPECT_FALSE(v->has_contains_references());

  zvtest::LogCapture log;
  auto date = std::make_shared<const TAGOther>(platform::Value(platform::Date::fromReference(1)));
  // One element that cannot be converted fails the whole list, and only that element logs: the
  // list adds no second line.
  EXPECT_EQ(TAGTypes::objectToValue(TAGList::make({str("a"), date})), TAGTypes::defaultValue());
  EXPECT_EQ(log.count("Converting to Value from unknown object type: date"), 1u);
  EXPECT_EQ(TAGTypes::objectToValue(nullptr), TAGTypes::defaultValue());
  EXPECT_TRUE(log.contains("Converting to Value from unknown object type: nil"));
  EXPECT_EQ(TAGTypes::objectToValue(TAGNull::null()), TAGTypes::defaultValue());
  EXPECT_EQ(TAGTypes::objectToValue(TAGNumber::withUnsigned(1)), TAGTypes::defaultValue());
}

TEST(TAGTypesTest, ValuesToObjects) {
  zvtest::LogCapture log;
  TAGPValue map;
  map.set_type(TAGPValue::Map);
  *map.add_map_key() = *stringValue("a");
  *map.add_map_key() = *stringValue("b");
  *map.add_map_value() = *intValue(1);
  // Two keys stand against one value at this point, and an uneven map has no object.
  EXPECT_EQ(TAGTypes::valueToObject(&map), nullptr);
  EXPECT_TRUE(log.contains("Converting an invalid value to object: "));
  *map.add_map_value() = *intValue(2);
  *map.add_map_key() = *stringValue("a");  // a later duplicate replaces the earlier value
  *map.add_map_value() = *intValue(3);
  // The pairs are now a=1, b=2, a=3, which leaves two entries with "a" reading 3.
  auto object = TAGTypes::valueToObject(&map);
  ASSERT_TRUE(object && object->as<TAGMap>());
  EXPECT_EQ(object->as<TAGMap>()->size(), 2u);
  EXPECT_EQ(object->as<TAGMap>()->objectForKey("a")->description(), "3");

  TAGPValue tmpl;
  tmpl.set_type(TAGPValue::Template);
  *tmpl.add_template_token() = *stringValue("a");
  *tmpl.add_template_token() = *stringValue("b");
  *tmpl.add_template_token() = *intValue(3);
  // A template's text is the text of its tokens joined without a separator: "a", "b" and 3 give
  // "ab3".
  EXPECT_EQ(TAGTypes::valueToString(&tmpl)->string(), "ab3");
  *tmpl.add_template_token() = *TAGTypes::macroReferenceToValue("m");
  log.clear();
  EXPECT_EQ(TAGTypes::valueToObject(&tmpl), nullptr);
  EXPECT_TRUE(log.contains("Trying to convert a macro reference to object"));

  struct Failing {
    TAGPValuePtr value;
    const char* line;
  } failing[] = {
      {TAGTypes::macroReferenceToValue("m"), "Trying to convert a macro reference to object"},
      {TAGTypes::functionIdToValue("_c"), "Trying to convert a function ID to object"},
      {[] {
         // Built by hand, because TAGTypes has no builder for tag references.
         auto v = std::make_shared<TAGPValue>();
         v->set_type(TAGPValue::TagReference);
         return v;
       }(),
       "Failed to convert a value of type: 9"},
  };
  for (const auto& f : failing) {
    log.clear();
    EXPECT_EQ(TAGTypes::valueToString(f.value.get()), TAGTypes::defaultString());
    EXPECT_TRUE(log.contains(f.line)) << f.line;
    // The same missing object must end in a different fallback for each target type.
    EXPECT_EQ(TAGTypes::valueToNumber(f.value.get()), TAGTypes::defaultNumber());
    EXPECT_EQ(TAGTypes::valueToInt64(f.value.get()), TAGTypes::defaultInt64());
    EXPECT_EQ(TAGTypes::valueToBoolean(f.value.get()), TAGTypes::defaultBoolean());
  }
  EXPECT_EQ(TAGTypes::valueToObject(nullptr), nullptr);
}

TEST(TAGTypesTest, ValueBuildersSetTheirFlags) {
  const int escapings[] = {TAGPValue::EscapeUri, 99};
  auto ref = TAGTypes::macroReferenceToValue("m", escapings);
  EXPECT_EQ(ref->type(), TAGPValue::MacroReference);
  EXPECT_TRUE(ref->contains_references());
  // Of the two codes passed in, the unknown 99 is dropped and only EscapeUri is kept.
  ASSERT_EQ(ref->escaping_size(), 1);
  auto tmpl = TAGTypes::templateToValue({stringValue("a"), ref});
  EXPECT_EQ(tmpl->template_token_size(), 2);
  EXPECT_TRUE(tmpl->contains_references());
  // Without a referencing token the flag stays unset, rather than being set to false.
  EXPECT_FALSE(TAGTypes::templateToValue({stringValue("a")})->has_contains_references());
}

TEST(TAGTypesTest, NestingBeyondTheLimitFailsInsteadOfRecursingOn) {
  zvtest::LogCapture log;
  TAGObjectPtr deep = str("x");
  for (int i = 0; i < 100; ++i) deep = TAGList::make({deep});
  EXPECT_EQ(TAGTypes::objectToValue(deep), TAGTypes::defaultValue());
  EXPECT_EQ(TAGTypes::objectToString(deep), TAGTypes::defaultString());

  TAGObjectPtr ok = str("x");
  // Sixty-four lists around a string are exactly at the limit, so this must still convert both
  // ways and compare equal.
  for (int i = 0; i < 64; ++i) ok = TAGList::make({ok});
  auto value = TAGTypes::objectToValue(ok);
  ASSERT_NE(value, TAGTypes::defaultValue());
  EXPECT_TRUE(TAGTypes::valueToObject(value.get())->isEqual(*ok));

  // Despite its name this copy is still within the limit; the list put around it below makes the
  // sixty-fifth level. It is assembled by hand because objectToValue would refuse to build it.
  TAGPValue tooDeep = *value;
  TAGPValue outer;
  outer.set_type(TAGPValue::List);
  *outer.add_list_item() = std::move(tooDeep);
  log.clear();
  EXPECT_EQ(TAGTypes::valueToObject(&outer), nullptr);
  EXPECT_TRUE(log.contains("Value nested deeper than 64 levels"));
}

TEST(TAGValueEscapeUtilTest, OnlyUriEscapingOfStringsHasAnEffect) {
  zvtest::LogCapture log;
  const int twice[] = {TAGPValue::EscapeUri, TAGPValue::EscapeUri};
  // The second pass encodes the percent sign left by the first: "a b" becomes "a%20b", then
  // "a%2520b".
  auto out = TAGValueEscapeUtil::applyEscapings(twice, {stringValue("a b"), true});
  EXPECT_EQ(out.value->string(), "a%2520b");
  EXPECT_TRUE(out.isStatic);

  TAGPValueAndStatic integer{intValue(3), false};
  auto same = TAGValueEscapeUtil::applyEscaping(TAGPValue::EscapeUri, integer);
  // A refused escaping hands back the same value object, not a copy.
  EXPECT_EQ(same.value, integer.value);
  EXPECT_TRUE(log.contains("Escaping can only be applied to strings."));

  TAGPValueAndStatic text{stringValue("<a>"), false};
  EXPECT_EQ(TAGValueEscapeUtil::applyEscaping(TAGPValue::EscapeHtml, text).value, text.value);
  EXPECT_TRUE(log.contains("Unsupported Value Escaping: 1"));
  EXPECT_EQ(TAGValueEscapeUtil::applyEscapings({}, text).value, text.value);

  // Encoding works on bytes, so the accented letter, two bytes in UTF-8, becomes two escapes.
  EXPECT_EQ(TAGValueEscapeUtil::urlEncode("a-_.~!*'();:@&=+$,/?%#[] é"),
            "a-_.~%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%C3%A9");
  EXPECT_EQ(TAGValueEscapeUtil::urlDecode("a%20%C3%A9"), "a é");
  EXPECT_EQ(TAGValueEscapeUtil::urlDecode("%zz"), std::nullopt);
}

}  // namespace
