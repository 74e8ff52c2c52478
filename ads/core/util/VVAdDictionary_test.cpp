/*
 * Checks the typed getters against a fixed map, looking at both the value returned and the client
 * events recorded on the way. Matching, missing and null values must leave no event, while a
 * mismatch must leave exactly one, whether or not the value can be repaired. Since events collect
 * outside the fixture, the tests drain them before and after the reads they judge.
 */
#include "ads/core/util/VVAdDictionary.h"

#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Value;

// The error messages of the client events recorded since the last call.
std::vector<std::string> drainedMessages() {
  std::vector<std::string> messages;
  auto json = VVAdClientEventManager::dumpClientEventsToJson();
  // With no events the dump is an empty string, which is not a JSON document, so it must not reach
  // the parser.
  if (json.empty()) return messages;
  auto events = platform::JSON::parse(json).value();
  for (const auto& event : *events.asList()) {
    messages.push_back(event["data"]["error_msg"].stringOr(""));
  }
  return messages;
}

class VVAdDictionaryTest : public ::testing::Test {
 protected:
  // Discards events left by earlier tests in the same process, which would otherwise be counted
  // here.
  VVAdDictionaryTest() { drainedMessages(); }
  const Value data_ = Value::map({{"null", nullptr},
                                  {"number", 300},
                                  {"fifteen", "15"},
                                  {"abc", "abc"},
                                  {"true", "true"},
                                  {"no", "no"},
                                  {"list", Value::list({1})},
                                  {"flag", true},
                                  {"half", 2.5},
                                  {"map", Value::map({{"k", "v"}})}});
};

TEST_F(VVAdDictionaryTest, MatchingAndMissingValuesRecordNothing) {
  EXPECT_EQ(integerForKey(data_, "null", 20), 20);
  EXPECT_EQ(integerForKey(data_, "missing", 20), 20);
  EXPECT_EQ(objectForKeyOrNil(data_, "null"), std::nullopt);
  EXPECT_EQ(integerForKey(data_, "number", 0), 300);
  EXPECT_EQ(doubleForKey(data_, "half", 0), 2.5);
  // The fraction is dropped on the way to an integer: 2.5 reads as 2.
  EXPECT_EQ(integerForKey(data_, "half", 0), 2);
  EXPECT_EQ(CGFloatForKey(data_, "half", 0), 2.5f);
  EXPECT_EQ(unsignedIntegerForKey(data_, "number", 0), 300u);
  EXPECT_EQ(integerForKey(data_, "flag", 0), 1);  // a JSON boolean is a number
  EXPECT_EQ(dictionaryForKeyOrNil(data_, "map"), Value::map({{"k", "v"}}));
  EXPECT_EQ(arrayForKeyOrNil(data_, "list"), Value::list({1}));
  EXPECT_EQ(stringForKey(data_, "abc", "d"), "abc");
  EXPECT_TRUE(boolForKey(data_, "true", false));
  // The default is true, so a false answer shows that the text "no" was really read.
  EXPECT_FALSE(boolForKey(data_, "no", true));
  EXPECT_TRUE(boolForKey(data_, "flag", false));
  EXPECT_TRUE(boolForKey(data_, "missing", true));
  // The receiver is a list, not a map, so it has no values and the default comes back without an
  // event.
  EXPECT_EQ(stringForKey(Value::list({1}), "x", "d"), "d");
  // One check covers all the reads above, the boolean reads of "true" and "no" included.
  EXPECT_TRUE(drainedMessages().empty());
}

TEST_F(VVAdDictionaryTest, MismatchesRecordOneEventAndAreRepairedWhereTheyCanBe) {
  struct Case {
    // Wraps each getter's result in a Value, so that getters with different return types fit into
    // one table.
    std::function<Value()> read;
    Value expected;
    // Null where only the end of the message is compared, leaving the printed form of the map
    // open.
    const char* message;
  };
  // The first two rows are repaired, 300 to "300" and "15" to 15; the other three cannot be and
  // give their defaults.
  const Case cases[] = {
      {[&] { return Value(stringForKey(data_, "number", "d")); }, "300",
       "Object 300 for key number did not match class. Expected: NSString Actual: NSNumber."},
      {[&] { return Value(integerForKey(data_, "fifteen", 20)); }, 15,
       "Object 15 for key fifteen did not match class. Expected: NSNumber Actual: NSString."},
      {[&] { return Value(integerForKey(data_, "abc", 20)); }, 20,
       "Object abc for key abc did not match class. Expected: NSNumber Actual: NSString."},
      {[&] { return dictionaryForKey(data_, "list", Value("none")); }, "none",
       "Object (\n    1\n) for key list did not match class. Expected: NSDictionary Actual: "
       "NSArray."},
      {[&] { return arrayForKeyOrNil(data_, "map").value_or(Value("none")); }, "none", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(), c.expected);
    auto messages = drainedMessages();
    // Draining after every read ties the count to this row alone, and the assertion guards the
    // index used below.
    ASSERT_EQ(messages.size(), 1u);
    if (c.message) {
      EXPECT_EQ(messages[0], c.message);
    } else {
      EXPECT_NE(messages[0].find("Expected: NSArray Actual: NSDictionary."), std::string::npos);
    }
  }
}

// The parsed strings hold no decimal mark, so the expected results do not hinge on which mark the
// locale uses. "12x" shows that a numeric beginning is not enough.
TEST_F(VVAdDictionaryTest, NumbersAreReadInTheLocalesDecimalStyle) {
  EXPECT_EQ(safeNumberFromString("12"), Value(12));
  EXPECT_EQ(safeNumberFromString(Value(3.5)), Value(3.5));
  EXPECT_EQ(safeNumberFromString("12x"), std::nullopt);
  EXPECT_EQ(safeNumberFromString(Value::list({})), std::nullopt);
}

}  // namespace
