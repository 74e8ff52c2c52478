/*
 * Checks the codec through its public interface, with known vectors, round trips and malformed
 * input. Most cases compare whole strings through a helper that folds a failed decode into a
 * marker text. Codecs with changed settings are built inside the test that needs them, so no table
 * changes leak between tests.
 */
#include "toolbox/TBXStringEncoding.h"

#include <gtest/gtest.h>

namespace {

using Encoding = std::shared_ptr<TBXStringEncoding>;

// A failed decode becomes "(none)", so that failures and results can share one expected-value
// column.
std::string decoded(const Encoding& encoding, std::string_view text) {
  auto data = encoding->decode(text);
  return data ? data->toString() : "(none)";
}

TEST(TBXStringEncodingTest, RFC4648Vectors) {
  const char* inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  struct Case {
    Encoding encoding;
    std::vector<const char*> outputs;
  } cases[] = {
      {TBXStringEncoding::rfc4648Base64StringEncoding(),
       {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
      {TBXStringEncoding::rfc4648Base32StringEncoding(),
       {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"}},
      {TBXStringEncoding::rfc4648Base32HexStringEncoding(),
       {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"}},
  };
  // Runs each vector both ways; output i of a codec belongs to input i, so the lists must stay the
  // same length and order.
  for (const auto& c : cases)
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
      EXPECT_EQ(c.encoding->encodeString(inputs[i]), c.outputs[i]);
      EXPECT_EQ(decoded(c.encoding, c.outputs[i]), inputs[i]);
      EXPECT_EQ(c.encoding->stringByDecoding(c.outputs[i]), inputs[i]);
    }
  // Unpadded input is read by padded encodings.
  EXPECT_EQ(decoded(TBXStringEncoding::rfc4648Base64StringEncoding(), "Zm8"), "fo");
}

// All 256 byte values are 2048 bits, which neither 3 nor 7 divides. Base 8 therefore ends with 683
// characters and one spare zero bit, base 128 with 293 characters and three, and decoding has to
// accept both.
TEST(TBXStringEncodingTest, SmallAndLargeRadixesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  auto data = platform::Data::fromString(bytes);
  // This alphabet contains the NUL character, so it has to be passed as a std::string with its
  // length and not as a C string.
  std::string alphabet128;
  for (int i = 0; i < 128; ++i) alphabet128 += static_cast<char>(i);
  for (const char* alphabet : {"01", "0123", "01234567", "0123456789ABCDEF"}) {
    auto encoding = TBXStringEncoding::stringEncodingWithString(alphabet);
    ASSERT_NE(encoding, nullptr) << alphabet;
    EXPECT_EQ(encoding->decode(encoding->encode(data))->vector(), data.vector()) << alphabet;
  }
  auto base128 = TBXStringEncoding::stringEncodingWithString(alphabet128);
  ASSERT_NE(base128, nullptr);
  EXPECT_EQ(base128->decode(base128->encode(data))->vector(), data.vector());
  EXPECT_EQ(TBXStringEncoding::binaryStringEncoding()->encodeString("A"), "01000001");

  auto padded = TBXStringEncoding::stringEncodingWithString("01234567");
  padded->setDoPad(true);
  padded->setPaddingChar('#');
  // "A" is 01000001, split as 010, 000 and 01 plus a filling 0, which gives 2, 0, 2 and five
  // padding characters.
  EXPECT_EQ(padded->encodeString("A"), "202#####");  // groups of 8 for base 8
  EXPECT_EQ(decoded(padded, "202#####"), "A");
}

TEST(TBXStringEncodingTest, HexAndCrockfordSpellings) {
  auto hex = TBXStringEncoding::hexStringEncoding();
  EXPECT_EQ(hex->encodeString("\xab\x01"), "AB01");
  struct Case {
    Encoding encoding;
    const char* text;
    const char* bytes;
  } cases[] = {
      {hex, "ab01", "\xab\x01"},
      {hex, "aB0", "\xab"},  // an odd final 0 is dropped
      {hex, "aB1", "(none)"},
      {hex, "A", "(none)"},
      {hex, "ag", "(none)"},
      {TBXStringEncoding::crockfordBase32StringEncoding(), "oO", "\x00"},
      {TBXStringEncoding::crockfordBase32StringEncoding(), "U0", "(none)"},
  };
  for (const auto& c : cases) {
    std::string want = c.bytes;
    // As a C string "\x00" reads as empty, so the expected single zero byte is built by hand. The
    // text "oO" is ten zero bits: one byte and two spare bits.
    if (c.bytes[0] == '\0') want = std::string(1, '\0');
    EXPECT_EQ(decoded(c.encoding, c.text), want) << c.text;
  }
  auto crockford = TBXStringEncoding::crockfordBase32StringEncoding();
  // Eight characters are five bytes: 0 and 1 spelled every way they may be.
  EXPECT_EQ(crockford->decode("oO0iIlL1")->vector(), crockford->decode("00011111")->vector());
  // Three zeros and five ones, at five bits each, form the 40-bit number 0x0000108421.
  EXPECT_EQ(crockford->decode("00011111")->vector(),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x84, 0x21}));
}

// The cases separate the reasons for refusal. In "MZ======" the values 12 and 25 are 01100 11001:
// one byte 0x66 and the leftover 01, which is not zero.
TEST(TBXStringEncodingTest, MalformedTextGivesNone) {
  auto base32 = TBXStringEncoding::rfc4648Base32StringEncoding();
  auto base64 = TBXStringEncoding::rfc4648Base64StringEncoding();
  auto websafe = TBXStringEncoding::rfc4648Base64WebsafeStringEncoding();
  struct Case {
    Encoding encoding;
    const char* text;
  } cases[] = {
      {base32, "MZ======"},   // trailing bits set
      {base64, "Zh=="},       // trailing bits set
      {base64, "Zg==Zg=="},   // data after padding
      {base64, "Zg=a"},
      {base64, "Zm9v\xc3\xa9"},  // not ASCII
      {base64, "Zm-v"},
      {websafe, "Zm+v"},
      {base64, "Zm 9v"},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.encoding->decode(c.text)) << c.text;
  // 0xFB 0xFF splits into 62, 63 and 60, so this reaches both characters in which the websafe
  // alphabet differs from the standard one.
  EXPECT_EQ(websafe->encodeString("\xfb\xff"), "-_8=");
  EXPECT_EQ(decoded(base64, ""), "");
  // "/w==" holds 63 and 48, which decode without error to 0xFF; it is the UTF-8 check afterwards
  // that refuses it.
  EXPECT_FALSE(base64->stringByDecoding("/w=="));  // 0xFF is not UTF-8
}

TEST(TBXStringEncodingTest, IgnoredCharactersAndSynonyms) {
  auto base64 = TBXStringEncoding::rfc4648Base64StringEncoding();
  base64->ignoreCharacters(" \r\n");
  EXPECT_EQ(decoded(base64, "Zm9v\r\nYm Fy"), "foobar");
  auto custom = TBXStringEncoding::stringEncodingWithString("ab");
  custom->addDecodeSynonyms("xaAzbB");  // x comes before any mapped character
  // A and z stand for a, B for b, so the bits are 00110000, which is 0x30.
  EXPECT_EQ(custom->decode("AzBbaaaa"), platform::Data::fromString("\x30"));
  EXPECT_FALSE(custom->decode("xaaaaaaa"));
}

TEST(TBXStringEncodingTest, AlphabetsAreChecked) {
  // In order: not a power of two, a repeated character, too short, empty, and a valid length of 16
  // with a last byte outside ASCII.
  for (std::string_view alphabet : {"ABC", "AA", "A", "", "0123456789ABCDE\xc3"})
    EXPECT_EQ(TBXStringEncoding::stringEncodingWithString(alphabet), nullptr) << alphabet;
  EXPECT_EQ(TBXStringEncoding::hexStringEncoding()->description(),
            "<Base16 StringEncoder: <30313233 34353637 38394142 43444546>>");
}

}  // namespace
