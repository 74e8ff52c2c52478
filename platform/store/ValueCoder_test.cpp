/*
 * Exercises the value format in both directions. One test encodes a map holding the supported
 * kinds, nested containers included, and expects an equal value back from a buffer with no spare
 * capacity. The other feeds a table of malformed inputs to the decoder and expects an error for
 * each.
 */
#include "platform/store/ValueCoder.h"

#include <gtest/gtest.h>

namespace platform::store {
namespace {

TEST(ValueCoderTest, ValuesComeBackWithTheirKinds) {
  // The raw bytes include a zero, which would be lost if lengths were not stored.
  Value value = Value::map({{"s", "text"},
                            {"i", -7},
                            {"d", 2.5},
                            {"b", true},
                            {"n", nullptr},
                            {"raw", Data::fromString(std::string("\0\1", 2))},
                            {"at", Date::fromReference(12.5)},
                            {"list", Value::list({1, Value::map({{"k", "v"}})})}});
  const Data encoded = ValueCoder::encode(value).value();
  // Sized before it is written: one allocation of exactly the bytes.
  EXPECT_EQ(encoded.vector().capacity(), encoded.size());
  auto back = ValueCoder::decode(encoded);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), value);
  // Integers and dates are checked by kind as well, since 'D' and 'A' differ only in their tag.
  EXPECT_TRUE(back.value()["i"].isInteger());
  EXPECT_TRUE(back.value()["at"].isDate());
}

TEST(ValueCoderTest, DamagedBytesGiveAnErrorNotACrash) {
  Data good = ValueCoder::encode(Value::map({{"key", Value::list({1, "two"})}})).value();
  std::string deep = "ZVV1";
  // Each round opens a list with a count of one, in little-endian order. The explicit length 5 is
  // needed because the literal contains zero bytes.
  for (int i = 0; i < 200; ++i) deep += std::string("L\1\0\0\0", 5);
  // Most inputs break one rule each. The truncated one leaves a string that claims three bytes
  // with only one present, and the length case claims 0x7fffffff bytes with none following.
  struct Case {
    const char* what;
    Data bytes;
  } cases[] = {
      {"empty", Data()},
      {"no header", Data::fromString("XXXXN")},
      {"truncated", good.subdata(0, good.size() - 2)},
      {"trailing bytes", Data::fromString(good.toString() + "N")},
      {"unknown tag", Data::fromString("ZVV1?")},
      {"length past the end", Data::fromString(std::string("ZVV1S\xff\xff\xff\x7f", 9))},
      {"huge list", Data::fromString(std::string("ZVV1L\xff\xff\xff\xff", 9))},
      {"nested too deep", Data::fromString(deep)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ValueCoder::decode(c.bytes).ok());
  }
}

}  // namespace
}  // namespace platform::store
