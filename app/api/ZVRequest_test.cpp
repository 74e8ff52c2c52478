/*
 * Checks the query text, signature text and URL of requests built with a fixed key, salt and base,
 * so that no bundle setting plays a part. The expected texts are written out by hand, which pins
 * their order and escaping.
 */
#include "app/api/ZVRequest.h"

#include <gtest/gtest.h>

#include "platform/foundation/Digest.h"

namespace {

using platform::Value;

const std::string kKey = "e82c5d0f14b9463a87d3f6a2c1e9b045";
const std::string kSalt = "f6a30b8d47c2415e9b7f0d1e38a5c926";
const std::string kBase = "https://zorvik.vesk.viz/api/v2/";

TEST(ZVRequestTest, SignsTheSearchExampleInKeyOrder) {
  ZVRequest request("search", Value::map({{"query", "a&b c"}, {"offset", 0}, {"limit", 20}}), kBase,
                    kKey, kSalt);
  EXPECT_EQ(request.queryText(), "limit=20&offset=0&query=a%26b%20c&");
  EXPECT_EQ(request.signatureText(), kKey + kSalt + "search" + "limit20offset0querya&b c");
  EXPECT_EQ(request.signature(), platform::Digest::md5Hex(request.signatureText()));
  EXPECT_EQ(request.URL().absoluteString(),
            kBase + "search?limit=20&offset=0&query=a%26b%20c&format=json&apiKey=" + kKey +
                "&action=search&signature=" + request.signature());
  EXPECT_EQ(request.URL().queryValue("query"), "a&b c");
}

// "format" and "module" are still sent though not signed, and the null is signed as "<null>" but
// sent escaped.
TEST(ZVRequestTest, UnsignedKeysNullsAndCaseInsensitiveOrder) {
  ZVRequest request(
      "get-ringtone",
      Value::map({{"ring_id", Value()}, {"format", "xml"}, {"Artist", "Z"}, {"module", "m"}}),
      kBase, kKey, kSalt);
  EXPECT_EQ(request.queryText(), "Artist=Z&format=xml&module=m&ring_id=%3Cnull%3E&");
  EXPECT_EQ(request.signatureText(), kKey + kSalt + "get-ringtone" + "ArtistZring_id<null>");
}

TEST(ZVRequestTest, ValuesCannotEndTheirFieldOrTheURL) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  // "=" and "/" may stay as they are, since the first "=" already ended the key; "%" must become
  // "%25" or decoding would misread it.
  const Case cases[] = {
      {"C# & D+", "C%23%20%26%20D%2B"},
      {"a=b/c", "a=b/c"},
      {"Beyoncé", "Beyonc%C3%A9"},
      {"100%", "100%25"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ZVRequest::escapeValue(c.raw), c.escaped) << c.raw;
    ZVRequest request("search", Value::map({{"query", c.raw}}), kBase, kKey, kSalt);
    EXPECT_EQ(request.URL().queryValue("query"), c.raw) << c.raw;
  }
}

}  // namespace
