/*
 * Pins the exact text of hit lines, the form of GET and POST requests, and the edge cases of the
 * compression and string helpers. The fixture's fake clock gives a hit an exact age, so the tests
 * can work out its time pairs themselves. Whole lines are compared, which makes the order of the
 * pairs part of what is checked.
 */
#include "analytics/ANLRequestBuilder.h"

#include <gtest/gtest.h>

#include "analytics/ANLCompressionUtil.h"
#include "analytics/ANLStringUtil.h"
#include "testing/FakeClockScope.h"

using platform::Value;
using platform::ValueMap;

namespace {

class ANLRequestBuilderTest : public ::testing::Test {
 protected:
  // A negative secondsAgo dates the hit in the future.
  ANLStoredHit hit(ValueMap parameters, double secondsAgo = 0) {
    ANLStoredHit h;
    h.parameters = std::move(parameters);
    h.timestamp = clock_.now().addingTimeInterval(-secondsAgo);
    return h;
  }
  // Matches only hits made with secondsAgo at 0.
  std::string htPair() const {
    return "ht=" +
           std::to_string(static_cast<std::int64_t>(clock_.now().timeIntervalSince1970() * 1000));
  }

  // Declared before the builder, so the fake clock is in place when the builder is made and
  // outlives it.
  zvtest::FakeClockScope clock_;
  ANLRequestBuilder builder_;
};

TEST_F(ANLRequestBuilderTest, EncodesParameterValuesForForms) {
  struct Case {
    Value value;
    std::string expected;
  };
  // A space becomes "+", and the two UTF-8 bytes of the accented letter are escaped one by one.
  // The apostrophe is escaped while "~" and "-" stay. An empty string leaves the bare name.
  const std::vector<Case> cases = {
      {"Home Screen", "cd=Home+Screen"},
      {"a/b?c", "cd=a%2Fb%3Fc"},
      {"\xC3\xA9", "cd=%C3%A9"},
      {"it's", "cd=it%27s"},
      {"a~b-c", "cd=a~b-c"},
      {"", "cd"},
      {3.5, "cd=3.5"},
      {7, "cd=7"},
  };
  for (const auto& c : cases) {
    // The hit is dated now, so no queue time follows "ht".
    EXPECT_EQ(builder_.parametersForHit(hit({{"&cd", c.value}})), c.expected + "&" + htPair())
        << c.expected;
  }
  // Null values and parameters that are not on the wire are left out.
  EXPECT_EQ(builder_.parametersForHit(
                hit({{"&cd", Value()}, {"useSecure", "0"}, {"anlVersion", "3.13"}})),
            htPair());
}

TEST_F(ANLRequestBuilderTest, HitTimeQueueTimeAndCacheBusterEndTheLine) {
  // "&z" is given first but must come out last. An age of 1.5 seconds moves "ht" back by 1500 and
  // gives qt=1500.
  EXPECT_EQ(builder_.parametersForHit(hit({{"&z", "42"}, {"&t", "event"}}, 1.5)),
            "t=event&ht=" +
                std::to_string(static_cast<std::int64_t>(
                    (clock_.now().timeIntervalSince1970() - 1.5) * 1000)) +
                "&qt=1500&z=42");
  // A hit dated in the future carries no queue time.
  auto future = hit({{"&t", "event"}}, -10);
  EXPECT_EQ(builder_.parametersForHit(future).find("qt="), std::string::npos);
}

TEST_F(ANLRequestBuilderTest, BuildsGetAndCompressedPostRequests) {
  auto get = builder_.requestGetUrl("https://collect.example/collect", "t=event&ht=1");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->HTTPMethod(), "GET");
  EXPECT_EQ(get->url().absoluteString(), "https://collect.example/collect?t=event&ht=1");
  EXPECT_EQ(get->valueForHTTPHeaderField("Content-Type"),
            "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_FALSE(get->hasBody());

  const std::string payload = "t=event&ht=1\nt=event&ht=2";
  // The last argument is the Compression value: 2 is gzip, 1 deflate and 0 none.
  auto gzip = builder_.requestPostUrl("https://collect.example/batch", payload, 2);
  ASSERT_TRUE(gzip && gzip->HTTPBody());
  EXPECT_EQ(gzip->valueForHTTPHeaderField("Content-Encoding"), "gzip");
  // Each gzip stream starts with the bytes 1F 8B.
  EXPECT_EQ(gzip->HTTPBody()->bytes()[0], 0x1F);
  EXPECT_EQ(gzip->HTTPBody()->bytes()[1], 0x8B);
  EXPECT_EQ(gzip->valueForHTTPHeaderField("Content-Length"),
            std::to_string(gzip->HTTPBody()->size()));
  // The same inflate call reads the gzip body here and the deflate body below.
  EXPECT_EQ(ANLCompressionUtil::inflate(*gzip->HTTPBody(), payload.size())->toString(), payload);

  auto deflate = builder_.requestPostUrl("https://collect.example/batch", payload, 1);
  EXPECT_EQ(deflate->valueForHTTPHeaderField("Content-Encoding"), "deflate");
  EXPECT_EQ(ANLCompressionUtil::inflate(*deflate->HTTPBody(), payload.size())->toString(), payload);

  auto plain = builder_.requestPostUrl("https://collect.example/collect", payload, 0);
  EXPECT_FALSE(plain->valueForHTTPHeaderField("Content-Encoding"));
  EXPECT_EQ(plain->HTTPBody()->toString(), payload);

  // The URL is checked before any compression, so this fails on the endpoint alone.
  EXPECT_FALSE(builder_.requestPostUrl("not a url", payload, 2));
}

TEST(ANLCompressionUtilTest, RefusesEmptyAndDamagedInput) {
  EXPECT_FALSE(ANLCompressionUtil::gzip(platform::Data()));
  auto data = platform::Data::fromString("hello hello hello");
  auto gz = ANLCompressionUtil::gzip(data, 42);
  ASSERT_TRUE(gz);
  platform::Data trailing = *gz;
  trailing.append(platform::Data::fromString("xx"));
  // Bytes after the end of the stream make the whole input invalid; they are not ignored.
  EXPECT_FALSE(ANLCompressionUtil::inflate(trailing, data.size()));
  // The last four bytes of a gzip stream hold the uncompressed length, so the compressed data is
  // still complete here and just the trailer is cut short.
  platform::Data truncated = gz->subdata(0, gz->size() - 4);
  EXPECT_FALSE(ANLCompressionUtil::inflate(truncated, data.size()));
  auto raw = ANLCompressionUtil::rawDeflate(data);
  ASSERT_TRUE(raw);
  EXPECT_EQ(ANLCompressionUtil::rawInflate(*raw, data.size())->toString(), "hello hello hello");
  // The text has 17 bytes. A limit of 16 gives no result instead of a shortened text.
  EXPECT_FALSE(ANLCompressionUtil::rawInflate(*raw, data.size() - 1));
}

TEST(ANLStringUtilTest, FormatsAndParses) {
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(0), "0");
  // Amounts are in millionths. Trailing zeros are dropped, and so is a whole part of zero: -500000
  // gives "-.5".
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(-1), "-.000001");
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(3'000'000), "3");
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(-500'000), "-.5");
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(12'345'600), "12.3456");
  // The smallest 64-bit value has no positive counterpart, so simply negating it to format the
  // digits would overflow.
  EXPECT_EQ(ANLStringUtil::currencyMicrosString(INT64_MIN), "-9223372036854.775808");
  EXPECT_EQ(ANLStringUtil::decimalString(2.5, 2), "2.5");
  EXPECT_EQ(ANLStringUtil::decimalString(2.0, 2), "2");
  // Only zeros after the decimal point may be trimmed; the zero of 20 must stay.
  EXPECT_EQ(ANLStringUtil::decimalString(20, 0), "20");
  EXPECT_EQ(ANLStringUtil::urlParams("abc"), "");
  // Everything after the first "?" is returned, including a second one.
  EXPECT_EQ(ANLStringUtil::urlParams("a?b?c"), "b?c");
  EXPECT_EQ(ANLStringUtil::trim(" \n id \t"), "id");
  // The later "a" replaces the earlier one, "b" without "=" gets an empty value, and an empty name
  // is kept. "bad" is dropped, since a lone E9 byte is not valid UTF-8.
  auto query = ANLStringUtil::decodeParametersFromQuery("a=1&b&a=x+y%21&bad=%E9&=v");
  EXPECT_EQ(query, (ValueMap{{"a", "x y!"}, {"b", ""}, {"", "v"}}));
  EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("https://h/p?utm_source=s"),
            (ValueMap{{"utm_source", "s"}}));
  // A URL without a query gives an empty map, not its path as a parameter.
  EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("https://h/p"), ValueMap());
}

}  // namespace
