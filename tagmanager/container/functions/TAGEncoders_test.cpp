/*
 * Checks the radix encoders against fixed text and byte pairs, then the base16 and base64 helpers.
 * The cases pin down the rules at the edges: padding, left-over bits, look-alike characters,
 * ignored characters and unsuitable alphabets. Refusals take different forms, which callers must
 * tell apart: the radix and base64 decoders return nothing, while the base16 helper throws.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGBase16.h"
#include "tagmanager/container/functions/TAGBase64Encoder.h"
#include "tagmanager/container/functions/TAGRadixStringEncoding.h"

namespace {

using Encoding = std::shared_ptr<TAGRadixStringEncoding>;

// Padding fills a whole group: "f" has 8 bits, needs two base32 characters and gets six "=" to
// reach eight. "fo" has 16 bits, needs three base64 characters and gets one "=" to reach four. The
// Crockford form is written without padding.
TEST(TAGRadixStringEncodingTest, PublishedVectorsRoundTrip) {
  struct Case {
    Encoding encoding;
    std::string bytes;
    std::string text;
  } cases[] = {
      {TAGRadixStringEncoding::binaryStringEncoding(), "\xA5", "10100101"},
      {TAGRadixStringEncoding::hexStringEncoding(), "\x01\xAB", "01AB"},
      {TAGRadixStringEncoding::rfc4648Base32StringEncoding(), "f", "MY======"},
      {TAGRadixStringEncoding::rfc4648Base32StringEncoding(), "foobar", "MZXW6YTBOI======"},
      {TAGRadixStringEncoding::rfc4648Base32HexStringEncoding(), "foob", "CPNMUOG="},
      {TAGRadixStringEncoding::crockfordBase32StringEncoding(), "foobar", "CSQPYRK1E8"},
      {TAGRadixStringEncoding::rfc4648Base64StringEncoding(), "", ""},
      {TAGRadixStringEncoding::rfc4648Base64StringEncoding(), "fo", "Zm8="},
      {TAGRadixStringEncoding::rfc4648Base64StringEncoding(), "foobar", "Zm9vYmFy"},
      {TAGRadixStringEncoding::rfc4648Base64StringEncoding(), "\xfb\xff", "+/8="},
      {TAGRadixStringEncoding::rfc4648Base64WebsafeStringEncoding(), "\xfb\xff", "-_8="},
      {TAGRadixStringEncoding::rfc4648Base64StringEncoding(), "ü€", "w7zigqw="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.encoding->encode(c.bytes), c.text);
    auto decoded = c.encoding->decode(c.text);
    // Stops before the dereference below if decoding gave nothing.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toString(), c.bytes);
  }
}

TEST(TAGRadixStringEncodingTest, DecodingRules) {
  auto base64 = TAGRadixStringEncoding::rfc4648Base64StringEncoding();
  // Three characters carry 18 bits for two bytes, so two bits are left over. "8" stands for 60
  // (111100) and leaves 00; "9" in "Zm9" stands for 61 (111101) and leaves 01, which is refused.
  EXPECT_EQ(base64->decode("Zm8")->toString(), "fo");  // padding is optional
  EXPECT_FALSE(base64->decode("Zm8=Zg"));              // a value after padding
  EXPECT_FALSE(base64->decode("Zm9*"));                // unknown character
  EXPECT_FALSE(base64->decode("Zm9ü"));                // not ASCII
  EXPECT_FALSE(base64->decode("Zm9"));                 // left-over bits that are not zero
  EXPECT_EQ(base64->stringByDecoding("w7zigqw="), "ü€");
  EXPECT_FALSE(base64->stringByDecoding("/w=="));  // 0xFF is not UTF-8

  auto hex = TAGRadixStringEncoding::hexStringEncoding();
  EXPECT_EQ(hex->decode("abCD")->toString(), "\xAB\xCD");
  auto crockford = TAGRadixStringEncoding::crockfordBase32StringEncoding();
  // Crockford reads both cases of "o" as 0, and both cases of "i" and "l" as 1.
  EXPECT_EQ(crockford->decode("oO")->toString(), crockford->decode("00")->toString());
  // Eight characters make 40 bits, exactly five bytes, so the ones leave no non-zero bits over
  // that would make decoding fail.
  ASSERT_TRUE(crockford->decode("iIlL1111"));
  EXPECT_EQ(crockford->decode("iIlL1111")->toString(), crockford->decode("11111111")->toString());

  hex->ignoreCharacters(" -");
  EXPECT_EQ(hex->decode("AB-CD EF")->toString(), "\xAB\xCD\xEF");
  // "A" belongs to the hex alphabet, so ignoring it would make the text ambiguous.
  EXPECT_THROW(hex->ignoreCharacters("A"), platform::Exception);
  EXPECT_EQ(hex->description(), "<Base16 StringEncoder: 0123456789ABCDEF>");
}

TEST(TAGRadixStringEncodingTest, RefusesBadAlphabets) {
  // An alphabet needs at least two distinct ASCII characters and a power of two as its length:
  // "012" has three, "0120" repeats "0", and the last one contains a non-ASCII letter.
  for (const char* alphabet : {"", "0", "012", "0120", "01\xc3\xbc"}) {
    EXPECT_EQ(TAGRadixStringEncoding::stringEncodingWithString(alphabet), nullptr) << alphabet;
  }
  EXPECT_NE(TAGRadixStringEncoding::stringEncodingWithString("abcd"), nullptr);
}

TEST(TAGBase16Test, EncodesUpperCaseAndRefusesBadInput) {
  EXPECT_EQ(TAGBase16::encode(""), "");
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(TAGBase16::encode(std::string("\x00\x7f\xff", 3)), "007FFF");
  EXPECT_EQ(TAGBase16::decode("007fFF").toString(), std::string("\x00\x7f\xff", 3));
  EXPECT_TRUE(TAGBase16::decode("").empty());
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {{"ABC", "Purported base16 string has odd number of characters"},
               {"AG", "Purported base16 string has illegal char"},
               {"ü", "Purported base16 string has illegal char"}};
  // "ü" takes two bytes in UTF-8, so it passes the even-length check and fails on its characters
  // instead.
  for (const auto& c : cases) {
    try {
      TAGBase16::decode(c.text);
      // Reached when decode did not throw; without it such a case would pass silently.
      ADD_FAILURE() << c.text;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "IllegalArgumentException");
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
}

TEST(TAGBase64EncoderTest, PaddingSwitchAndBothAlphabets) {
  EXPECT_EQ(TAGBase64Encoder::encode("ab", false), "YWI=");
  EXPECT_EQ(TAGBase64Encoder::encode("ab", true), "YWI");
  EXPECT_EQ(TAGBase64Encoder::encodeWebSafe("\xfb\xff", true), "-_8");
  EXPECT_EQ(TAGBase64Encoder::decode("YWI", false)->toString(), "ab");
  // Together with the line above, this shows that the flag does not make decoding strict: missing
  // padding is accepted with false, and present padding with true.
  EXPECT_EQ(TAGBase64Encoder::decode("YWI=", true)->toString(), "ab");
  EXPECT_FALSE(TAGBase64Encoder::decode("-_8", false));
  EXPECT_EQ(TAGBase64Encoder::decodeWebSafe("-_8=", false)->toString(), "\xfb\xff");
}

}  // namespace
