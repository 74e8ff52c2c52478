/*
 * Pins down how values are written as text and read back: number formatting, lookups, ordered
 * maps, JSON, Base64 and the limits on documents. Many tests run a table of cases through one
 * loop, so a new case is a new row. The last test replaces the limits in force through an
 * EnvironmentScope; the others take them as they find them and expect thresholds such as four
 * million JSON values.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"

namespace platform {
namespace {

TEST(ValueTest, DescriptionMatchesThePlatformText) {
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {Value(1), "1"},     {Value(true), "1"},  {Value(false), "0"},   {Value(), "<null>"},
      {Value(1.5), "1.5"}, {Value(0.1), "0.1"}, {Value("abc"), "abc"}, {Value(-42), "-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

TEST(ValueTest, AFloatIsWrittenAsItsOwnShortestText) {
  struct Case {
    float number;
    std::string description;
    std::string json;
  } cases[] = {
      {0.1f, "0.1", "0.1"},
      {320.1f, "320.1", "320.1"},
      {-50.5f, "-50.5", "-50.5"},
      {1.0f / 3.0f, "0.33333334", "0.33333334"},
      {0.0f, "0", "0.0"},
      {16777217.0f, "16777216", "16777216.0"},
      {3.4028235e38f, "3.4028235e+38", "3.4028235e+38"},
      {1e-45f, "1e-45", "1e-45"},
  };
  // 0.1f widened straight to double would print as 0.10000000149011612, so the float's own
  // shortest digits are expected instead. 16777217.0f is already 16777216 before Value sees it,
  // because a float holds 24 significant bits.
  for (const auto& c : cases) {
    const Value value(c.number);
    EXPECT_EQ(value.description(), c.description);
    // JSON keeps a fraction on whole floats, 0.0 rather than 0, so that they read back as doubles
    // and not as integers.
    EXPECT_EQ(JSON::serialize(value), c.json);
    EXPECT_EQ(static_cast<float>(*value.number()), c.number) << c.description;
  }
  // The one float whose shortest text reads back as another after the double's rounding.
  EXPECT_EQ(static_cast<float>(*Value(7.038531e-26f).number()), 7.038531e-26f);
  EXPECT_TRUE(std::isnan(*Value(std::nanf("")).number()));
  EXPECT_EQ(Value(-HUGE_VALF).description(), "-inf");
}

TEST(ValueTest, KeyPathWalksNestedMapsAndMissingKeysAnswerNull) {
  auto reply = JSON::parse(R"({"data":{"items":[1,2,3],"count":3}})");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->valueForKeyPath("data.items").size(), 3u);
  EXPECT_EQ(reply->valueForKeyPath("data.count"), Value(3));
  // The first miss gives null, and a key looked up in null gives null again, so a path may run on
  // past it.
  EXPECT_TRUE(reply->valueForKeyPath("data.missing.deeper").isNull());
  EXPECT_TRUE((*reply)["data"]["items"][7].isNull());
}

TEST(JSONTest, RoundTripKeepsNumberKindsAndKeyOrder) {
  const std::string text = R"({"z":1,"a":1.0,"m":true,"n":null,"s":"x\"y","l":[2,2.5,false]})";
  auto parsed = JSON::parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE((*parsed)["z"].isInteger());
  EXPECT_TRUE((*parsed)["a"].isDouble());
  EXPECT_TRUE((*parsed)["m"].isBool());
  EXPECT_EQ(parsed->asMap()->keys(), (std::vector<std::string>{"z", "a", "m", "n", "s", "l"}));
  auto again = JSON::parse(JSON::serialize(*parsed));
  ASSERT_TRUE(again.ok());
  // Comparing two outputs, not output with input, leaves the writer free in its spelling; the
  // checks after it make sure that 1.0 and false keep their kinds.
  EXPECT_EQ(JSON::serialize(*again), JSON::serialize(*parsed));
  EXPECT_TRUE((*again)["a"].isDouble());
  EXPECT_TRUE((*again)["l"][2].isBool());
}

TEST(JSONTest, ALaterDuplicateKeyReplacesTheEarlierValueInPlace) {
  for (int width : {3, 100}) {  // narrow and indexed wide objects
    std::string text = "{";
    for (int i = 0; i < width; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop already wrote k1, so this repeats it with a value of another type. The object must
    // still have `width` entries with k1 second, and the last key must still find its own value:
    // of 100 entries, k99 answers 99.
    text += "\"k1\":\"again\"}";
    auto parsed = JSON::parse(text);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(width));
    EXPECT_EQ((*parsed)["k1"], Value("again"));
    EXPECT_EQ(parsed->asMap()->keys()[1], "k1");
    EXPECT_EQ((*parsed)["k" + std::to_string(width - 1)], Value(width - 1));
  }
}

// Decoders build maps from their entries: unique keys keep their order, a repeated key keeps its
// first place and takes its last value, as set() does.
TEST(ValueTest, AMapFromEntriesKeepsTheOrderAndTheLastOfARepeatedKey) {
  const ValueMap unique = ValueMap::fromEntries({{"z", Value(1)}, {"a", Value(2)}});
  EXPECT_EQ(unique.keys(), (std::vector<std::string>{"z", "a"}));
  const ValueMap repeated =
      ValueMap::fromEntries({{"z", Value(1)}, {"a", Value(2)}, {"z", Value(3)}});
  EXPECT_EQ(repeated, (ValueMap{{"z", Value(3)}, {"a", Value(2)}}));
  EXPECT_EQ(repeated.keys(), (std::vector<std::string>{"z", "a"}));
}

TEST(ValueTest, IntegerOfAHugeDoubleIsClamped) {
  // Converting a double beyond the 64-bit range to an integer is undefined in C++, so it has to be
  // bounded first. Within range the fraction is cut towards zero: -2.9 gives -2, where rounding
  // down would give -3.
  EXPECT_EQ(Value(1e300).integer(), INT64_MAX);
  EXPECT_EQ(Value(-1e300).integer(), INT64_MIN);
  EXPECT_EQ(Value(-2.9).integer(), -2);
}

TEST(JSONTest, AListAtThePathIsReadItemByItem) {
  struct Case {
    const char* text;
    std::vector<std::string> items;  // as "index:json", in the order read
    const char* answer;              // the document answered, as JSON
  } cases[] = {
      {R"({"data":{"items":[{"id":1},[2],"x"],"n":1}})",
       {"0:{\"id\":1}", "1:[2]", "2:\"x\""},
       R"({"data":{"items":[],"n":1}})"},
      // Another list, a list at the path's keys elsewhere, and a non-list at the path stay.
      {R"({"items":[1],"data":{"other":[1],"list":[{"data":{"items":[1]}}],"items":{"a":1}}})",
       {},
       R"({"items":[1],"data":{"other":[1],"list":[{"data":{"items":[1]}}],"items":{"a":1}}})"},
      // A repeated key starts the list again.
      {R"({"data":{"items":[1,2],"items":[3]}})",
       {"0:1", "1:2", "0:3"},
       R"({"data":{"items":[]}})"},
      {R"([{"data":{"items":[1]}}])", {}, R"([{"data":{"items":[1]}}])"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    // Items at the path go to the reader and are left out of the answer, whose list stays as [].
    // With a repeated key the reader sees index 0 a second time (0:1, 1:2, 0:3), its sign that the
    // earlier list has been replaced.
    auto answer = JSON::parse(c.text, "data.items", {[&](std::size_t index, Value item) {
                                read.push_back(std::to_string(index) + ":" + JSON::serialize(item));
                              }});
    ASSERT_TRUE(answer.ok()) << c.text;
    EXPECT_EQ(read, c.items) << c.text;
    EXPECT_EQ(JSON::serialize(*answer), c.answer) << c.text;
  }
  auto bad = JSON::parse(R"({"data":{"items":[1,}})", "data.items", {[](std::size_t, Value) {}});
  EXPECT_FALSE(bad.ok());

  // A list longer than its reader takes, or an item holding more values, fails the parse where
  // it goes past them.
  const struct {
    const char* text;
    std::vector<std::string> taken;
    const char* why;  // empty: read whole
  } limited[] = {
      {R"({"data":{"items":[1,2,[3],4]}})", {"1", "2"}, "a list of more than 2 items"},
      {R"({"data":{"items":[[1,2],{"a":{"b":1}}]}})", {"[1,2]", R"({"a":{"b":1}})"}, ""},
      {R"({"data":{"items":[{"a":[1,2]}]}})", {}, "a list item of more than 2 values"},
      {R"({"data":{"items":[1,{"a":1,"b":2,"c":3}]}})", {"1"}, "a list item of more than 2 values"},
  };
  for (const auto& c : limited) {
    std::vector<std::string> taken;
    // The closing 2, 2 are the most items the list may have and the most values one item may hold.
    // The item itself is not counted but containers inside it are: {"a":{"b":1}} holds two, the
    // inner object and 1, while {"a":[1,2]} holds three and is refused.
    auto answer = JSON::parse(
        c.text, "data.items",
        {[&](std::size_t, Value item) { taken.push_back(JSON::serialize(item)); }, 2, 2});
    // Items before the failing one have already been handed over, so a reader must be ready to
    // discard them when the parse fails.
    EXPECT_EQ(taken, c.taken) << c.text;
    if (!*c.why) {
      EXPECT_TRUE(answer.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(answer.ok()) << c.text;
    EXPECT_EQ(answer.error().code, kJSONReadCorruptError);
    EXPECT_NE(answer.error().localizedDescription().find(c.why), std::string::npos)
        << answer.error().localizedDescription();
  }
}

TEST(JSONTest, ADocumentOfTooManyValuesIsRefused) {
  // Two bytes a value in the text, forty in memory: the count is bounded, not the bytes alone.
  for (std::size_t count : {std::size_t{3'999'999}, std::size_t{4'000'000}}) {
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    text += "]";
    // The list counts as a value too: 3,999,999 zeros and their list make exactly 4,000,000, which
    // is read, and one more zero is refused.
    EXPECT_EQ(JSON::parse(text).ok(), count < 4'000'000) << count;
    // The outer object adds one more value, so both counts are now over and both are refused.
    // Handing items to a reader does not take them out of the count.
    EXPECT_EQ(JSON::parse("{\"items\":" + text + "}", "items", {[](std::size_t, Value) {}}).ok(),
              count + 1 < 4'000'000)
        << count;
  }
}

TEST(JSONTest, BadInputAnswersAnError) {
  // Deep enough to exhaust the stack of a parser that recursed without a bound, yet it has to come
  // back as an error. The 500 levels at the end must still be read.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& bad : std::vector<std::string>{
           "", "{", "[1,]", "{\"a\" 1}", "nul", "\"\\uZZZZ\"", "[1] x", "\"\xC3\"", deep}) {
    auto parsed = JSON::parse(bad);
    ASSERT_FALSE(parsed.ok()) << bad.substr(0, 20);
    EXPECT_EQ(parsed.error().code, kJSONReadCorruptError);
  }
  EXPECT_TRUE(JSON::parse(std::string(500, '[') + std::string(500, ']')).ok());
}

TEST(Base64Test, EncodesAndDecodesBothAlphabets) {
  struct Case {
    std::string plain, standard, urlSafe;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  // The bytes fb ff bf split into the six-bit groups 62, 63, 62, 63, the two places where the
  // alphabets differ: +/+/ against -_-_. Decoding takes either alphabet, with or without padding.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64::encode(c.plain), c.standard);
    EXPECT_EQ(Base64::encodeURLSafe(c.plain), c.urlSafe);
    EXPECT_EQ(Base64::decode(c.standard)->toString(), c.plain);
    EXPECT_EQ(Base64::decode(c.urlSafe)->toString(), c.plain);
  }
  EXPECT_FALSE(Base64::decode("Zm9v!").has_value());
  EXPECT_FALSE(Base64::decode("Zg==Zg").has_value());
}

// The documents' limits are the ones in force: a document at the limit is read, one a level or a
// value past it is refused.
TEST(DocumentLimitsTest, EachLimitIsTheOneInForce) {
  // `levels` containers, each in the one before, around a single value.
  const auto nested = [](std::size_t levels, const std::string& open, const std::string& value,
                         const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += value;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // The documents are made before any limit is lowered, so in the reading cases only the read
  // meets the limit. The plist element is not a level: five arrays measure 5.
  const Data plist =
      Data::fromString("<plist version=\"1.0\">" +
                       nested(5, "<array>", "<integer>1</integer>", "</array>") + "</plist>");
  // A list and its three values.
  const Data binary = *PropertyList::write(Value(Value::List{1, 2, 3}), PropertyListFormat::Binary);
  // The same nesting as `plist`, in binary: both forms count their depth alike.
  Value deep(1);
  for (int i = 0; i < 5; ++i) deep = Value(Value::List{deep});
  const Data deepBinary = *PropertyList::write(deep, PropertyListFormat::Binary);
  struct Case {
    const char* limit;
    std::uint64_t Limits::Documents::*field;
    std::uint64_t measure;
    std::function<bool()> reads;
  };
  const Case cases[] = {
      {"JSON depth", &Limits::Documents::jsonDepth, 5,
       [&] { return JSON::parse(nested(5, "[", "1", "]")).ok(); }},
      {"JSON values", &Limits::Documents::jsonValues, 4,
       [] { return JSON::parse("[1,2,3]").ok(); }},
      {"property list depth", &Limits::Documents::propertyListDepth, 5,
       [&] { return PropertyList::read(plist).ok(); }},
      {"property list depth, binary", &Limits::Documents::propertyListDepth, 5,
       [&] { return PropertyList::read(deepBinary).ok(); }},
      {"property list depth, written", &Limits::Documents::propertyListDepth, 5,
       [&] {
         for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
           auto written = PropertyList::write(deep, format);
           // One level over the limit, the writer itself has to refuse; if it wrote the document,
           // this function would return true and the loop's check would fail.
           if (!written) return false;
           auto back = PropertyList::read(*written);
           // Checked here rather than returned, so that a wrong copy is not mistaken for a
           // refusal.
           EXPECT_TRUE(back.ok() && *back == deep);
         }
         return true;
       }},
      {"property list objects", &Limits::Documents::propertyListObjects, 4,
       [&] { return PropertyList::read(binary).ok(); }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.limit) + (over ? ", over the limit" : ", at the limit"));
      Limits limits = Limits::current();
      // The other limits keep their present values, so a refusal points to this one. Five nested
      // lists are read at a depth limit of 5 and refused at 4.
      limits.documents.*c.field = over ? c.measure - 1 : c.measure;
      EnvironmentScope environment;
      environment.setLimits(limits);
      EXPECT_EQ(c.reads(), !over);
    }
  }
}

}  // namespace
}  // namespace platform
