/*
 * Pins down what the analytics kit records, from the attributes an app passes to the text line an
 * event becomes. The first tests build tally events and read back their attribute maps and
 * payloads; the next wraps such an event for the log and compares the serialized line. The last
 * ones cover sampling by installation hash and the generators of identifiers and timestamps. Log
 * output is captured where refusals matter, and the clock is faked where a time is compared, so
 * expected values can be exact.
 */
#include "kits/tally/CRKTallyEvent.h"

#include <gtest/gtest.h>

#include "kits/tally/CRKEventLogEvent.h"
#include "platform/app/Application.h"
#include "platform/foundation/JSON.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"

namespace {

using platform::Value;

// Entries are taken in the order given, so of k0 to k24 the first 21 stay, k0 to k20, and the four
// after them are refused with one log line apiece.
TEST(CRKTallyEventTest, AttributesAreValidatedCutAndCappedAtTwentyOne) {
  zvtest::LogCapture log;
  CRKTallyAttributes many;
  for (int i = 0; i < 25; ++i) many.push_back({Value("k" + std::to_string(i)), Value(i)});
  platform::ValueMap kept = CRKTallyEvent::filterCustomAttributes(many);
  EXPECT_EQ(kept.size(), 21u);
  EXPECT_TRUE(kept.contains("k20"));
  EXPECT_FALSE(kept.contains("k21"));
  EXPECT_EQ(log.count("Maximum number of Event attributes exceeded. Ignoring attribute"), 4u);

  log.clear();
  std::string hundred(100, 'a');
  // "é" is one UTF-16 unit in two bytes, so the cut counts units, not bytes.
  std::string long150;
  // 150 characters make 300 bytes but 150 units; the cut leaves 100 units, which are 200 bytes. A
  // cut by bytes would leave only 50 characters.
  for (int i = 0; i < 150; ++i) long150 += "\xC3\xA9";
  platform::ValueMap cut = CRKTallyEvent::filterCustomAttributes({
      {Value("long"), Value(long150)},
      {Value("exact"), Value(hundred)},
      {Value(7), Value("number key")},
      {Value("date"), Value(platform::Date::fromUnix(0))},
      {Value("none"), Value()},
  });
  std::string first100;
  for (int i = 0; i < 100; ++i) first100 += "\xC3\xA9";
  EXPECT_EQ(Value(cut)["long"], Value(first100));
  EXPECT_EQ(Value(cut)["exact"], Value(hundred));
  // Of the five entries only "long" and "exact" survive: the number key, the date and the null
  // value are refused.
  EXPECT_EQ(cut.size(), 2u);
  // A string of exactly 100 units is within the limit, so only "long" is reported as cut.
  EXPECT_EQ(log.count("Truncating to 100 characters."), 1u);
  EXPECT_TRUE(log.contains("Event attribute keys must be of type NSString. Ignoring entry 7:number key"));
  EXPECT_TRUE(log.contains("Event attribute values must be of type NSString or NSNumber. Ignoring entry date:"));
}

TEST(CRKTallyEventTest, PredefinedEventsConvertPricesFlagsAndIntegers) {
  // The constructor takes the item id before the item type, so the nullopt is the id, which is
  // then missing from the payload, and "ringtone" is the type.
  CRKTallyPurchaseEvent purchase(CRKDecimal::fromString("9.99"), "EUR", Value(true), "Song",
                                 std::nullopt, "ringtone", {{Value("a"), Value("b")}});
  EXPECT_EQ(Value(purchase.payloadDictionary()),
            Value::map({{"predefined_type", "purchase"},
                        {"predefined_attributes", Value::map({{"item_price", 9990000},
                                                              {"currency", "EUR"},
                                                              {"success", "true"},
                                                              {"item_name", "Song"},
                                                              {"item_type", "ringtone"}})},
                        {"custom_attributes", Value::map({{"a", "b"}})}}));

  // The rating loses its fraction rather than being rounded, so 4.7 becomes 4, while the score
  // below keeps its 2.5.
  CRKTallyRateEvent rating(Value(4.7), "x", std::nullopt, std::nullopt);
  EXPECT_EQ(Value(rating.predefinedAttributes())["rating"], Value(4));
  CRKTallyLevelEndEvent level("one", Value(2.5), Value(0));
  EXPECT_EQ(Value(level.predefinedAttributes())["score"], Value(2.5));
  EXPECT_EQ(Value(level.predefinedAttributes())["success"], Value("false"));

  struct Price {
    const char* text;
    Value micros;
  };
  // "0.0000001" times 1000000 is 0.1, no whole number, so it comes back as a double; the other
  // valid prices come back as integers. Text that is no number gives no price and so a null value.
  const Price prices[] = {{"0.1", Value(100000)},          {"-12.50", Value(-12500000)},
                          {"1e3", Value(1000000000)},      {"0.0000001", Value(0.1)},
                          {"abc", Value()},                {"1.2.3", Value()}};
  for (const Price& p : prices) {
    EXPECT_EQ(CRKTallyPredefinedEvent::serializePriceToMicros(CRKDecimal::fromString(p.text)),
              p.micros)
        << p.text;
  }
  EXPECT_FALSE(CRKTallyCustomEvent::make(std::nullopt));
  auto custom = CRKTallyCustomEvent::make("tap", {});
  EXPECT_EQ(Value(custom->metadata())["custom_type"], Value("tap"));
}

TEST(CRKAnalyticsEventTest, LinesCarryTimestampKeyLengthAndPayload) {
  auto launched = CRKAnalyticsApplicationLifecycleEvent::launched(1700000000123, "X");
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->payload()->toString(), R"({"eventId":"X"})");
  // The third field is the payload's length: {"eventId":"X"} has 15 characters. Tabs separate the
  // fields and a newline ends the line.
  EXPECT_EQ(launched->eventData().toString(), "1700000000123\tapp_launched\t15\t{\"eventId\":\"X\"}\n");
  CRKAnalyticsMetadataEvent bare(1, 42, std::nullopt);
  // Without a payload both the length and the payload are left out, along with their tabs.
  EXPECT_EQ(bare.eventData().toString(), "42\tmetadata\n");

  auto custom = CRKTallyCustomEvent::make("tap", {{Value("n"), Value(1)}});
  auto wrapped = CRKAnalyticsEvent::withTallyEvent(*custom, 5, "E");
  EXPECT_EQ(wrapped->priority(), 2u);
  EXPECT_EQ(wrapped->key(), "custom");
  EXPECT_EQ(platform::JSON::parse(*wrapped->payload())->valueForKeyPath("custom_attributes.n"),
            Value(1));
  // Unlike the lifecycle event above, a wrapped tally event does not carry the identifier "E" in
  // its payload.
  EXPECT_EQ(wrapped->stringPayloadValueDict().find("eventId"), nullptr);

  // A value JSON cannot carry drops the event.
  EXPECT_FALSE(CRKAnalyticsEvent::make(2, 1, "custom", "E", {{"x", Value(1.0 / 0.0)}}));

  EXPECT_TRUE(launched->isEqual(*CRKAnalyticsApplicationLifecycleEvent::launched(1700000000123, "X")));
  // Only the identifier differs here, which is enough to make two events unequal.
  EXPECT_FALSE(launched->isEqual(*CRKAnalyticsApplicationLifecycleEvent::launched(1700000000123, "Y")));
  EXPECT_EQ(bare.hash(), CRKAnalyticsMetadataEvent(1, 42, std::nullopt).hash());

  // The flag picks the priority of the same notification: 0 when true, 1 when false. A
  // notification name that is not recognised gives no event.
  auto inactive = [](bool high) {
    return CRKAnalyticsApplicationLifecycleEvent::withNotificationName(
        platform::kApplicationWillResignActiveNotification, 1, "E", high);
  };
  EXPECT_EQ(inactive(true)->priority(), 0u);
  EXPECT_EQ(inactive(false)->priority(), 1u);
  EXPECT_FALSE(CRKAnalyticsApplicationLifecycleEvent::withNotificationName("Other", 1, "E", false));
}

TEST(CRKAnalyticsEventFilterTest, SamplingKeepsWhereTheInstallationHashDivides) {
  // Same result as Java's String.hashCode: 97 * 961 + 98 * 31 + 99 = 96354.
  EXPECT_EQ(CRKAnalyticsEventFilter::javaHashCodeForString("abc"), 96354);
  EXPECT_EQ(CRKAnalyticsEventFilter::javaHashCodeForString(""), 0);
  // Wraps like a 32-bit signed integer.
  EXPECT_EQ(CRKAnalyticsEventFilter::javaHashCodeForString("polygenelubricants"), -2147483648);

  auto launched = CRKAnalyticsApplicationLifecycleEvent::launched(1, "E");
  auto installed = CRKAnalyticsApplicationLifecycleEvent::installed(1, "E");
  struct Case {
    // Borrowed from the two shared pointers above, which must outlive the table.
    const CRKEventLogEvent* event;
    std::optional<std::string> beta;
    std::optional<std::string> installation;
    int factor;
    bool discard;
  };
  // 96354 leaves a remainder of 4 when divided by 5, so factor 5 discards a plain launch event.
  // The other rows with factor 5 show what overrides that: a missing installation id, a beta
  // token, or the install event. Factors 0 and 1 sample nothing out. The null event is discarded
  // although factor 3 would keep it.
  const Case cases[] = {
      {launched.get(), std::nullopt, "abc", 3, false},  // 96354 = 3 * 32118
      {launched.get(), std::nullopt, "abc", 5, true},
      {launched.get(), std::nullopt, "abc", 1, false},
      {launched.get(), std::nullopt, "abc", 0, false},
      {launched.get(), std::nullopt, std::nullopt, 5, false},
      {launched.get(), "2:tester", "abc", 5, false},
      {installed.get(), std::nullopt, "abc", 5, false},
      {nullptr, std::nullopt, "abc", 3, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRKAnalyticsEventFilter::shouldDiscardEvent(c.event, c.beta, c.installation, c.factor),
              c.discard)
        << (c.event ? c.event->key() : "none") << " factor " << c.factor;
  }
  // The remainder keeps the dividend's sign: a negative hash divisible by the factor is kept.
  EXPECT_FALSE(CRKAnalyticsEventFilter::shouldDiscardEventWithInstallationID("polygenelubricants", 2));
}

TEST(CRKAnalyticsGeneratorsTest, IdentifiersAreUpperCaseUUIDsAndTimestampsMilliseconds) {
  CRKAnalyticsIdentifierGenerator identifiers;
  std::string id = identifiers.generateEventIdentifier();
  EXPECT_EQ(id.size(), 36u);
  // A UUID's text has hexadecimal digits and hyphens, so finding no lower-case a to f means its
  // letters are upper case.
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(id, identifiers.generateSessionFragmentIdentifier());
  zvtest::FakeClockScope time;
  time.clock().advance(0.9999);
  // The fraction of a millisecond is dropped: 0.9999 s counts as 999 ms, where rounding would
  // carry into the next second.
  EXPECT_EQ(CRKAnalyticsTimestampGenerator().generateAnalyticsTimestamp(), 1700000000999u);
}

}  // namespace
