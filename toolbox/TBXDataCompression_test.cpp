#include "toolbox/TBXDataCompression.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Compression.h"

namespace {

using C = TBXDataCompression;

platform::Data sample() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the sample\n";
  return platform::Data::fromString(text);
}

TEST(TBXDataCompressionTest, NothingToCompressOrInflateGivesNone) {
  platform::Data empty;
  const char byte = 'x';
  EXPECT_FALSE(C::tbx_dataByGzippingData(empty));
  EXPECT_FALSE(C::tbx_dataByGzippingData(std::nullopt));
  EXPECT_FALSE(C::tbx_dataByDeflatingBytes(nullptr, 4));
  EXPECT_FALSE(C::tbx_dataByRawDeflatingBytes(&byte, 0));
  EXPECT_FALSE(C::tbx_dataByInflatingData(empty));
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(std::nullopt));
  EXPECT_FALSE(C::tbx_dataByInflatingBytes(nullptr, 3));
}

TEST(TBXDataCompressionTest, LevelsAreClampedToOneToNine) {
  platform::Data data = sample();
  auto at = [&](int level) { return C::tbx_dataByGzippingData(data, level)->toString(); };
  auto platformAt = [&](int level) {
    return platform::Compression::deflate(data.view(), platform::kGzipWindowBits, level)
        ->toString();
  };
  EXPECT_EQ(at(0), platformAt(1));
  EXPECT_EQ(at(-7), platformAt(1));
  EXPECT_EQ(at(12), platformAt(9));
  EXPECT_EQ(at(-1), platformAt(-1));
  EXPECT_NE(platformAt(1), platformAt(9));  // the levels above are told apart
  EXPECT_EQ(C::tbx_dataByGzippingData(data)->toString(), platformAt(-1));
}

TEST(TBXDataCompressionTest, FormsHeadersAndRoundTrips) {
  platform::Data data = sample();
  auto gzip = *C::tbx_dataByGzippingData(data);
  auto zlib = *C::tbx_dataByDeflatingData(data);
  auto raw = *C::tbx_dataByRawDeflatingData(data);
  ASSERT_GE(gzip.size(), 2u);
  EXPECT_EQ(gzip.bytes()[0], 0x1F);
  EXPECT_EQ(gzip.bytes()[1], 0x8B);
  EXPECT_EQ(zlib.bytes()[0] & 0x0F, 8);  // deflate method
  EXPECT_EQ((zlib.bytes()[0] * 256 + zlib.bytes()[1]) % 31, 0);

  EXPECT_EQ(C::tbx_dataByInflatingData(gzip)->vector(), data.vector());
  EXPECT_EQ(C::tbx_dataByInflatingData(zlib)->vector(), data.vector());
  EXPECT_FALSE(C::tbx_dataByInflatingData(raw));
  EXPECT_EQ(C::tbx_dataByRawInflatingData(raw)->vector(), data.vector());
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(gzip));

  for (int level = -1; level <= 9; ++level) {
    auto small = platform::Data::fromString("a");
    EXPECT_EQ(C::tbx_dataByInflatingData(C::tbx_dataByGzippingData(data, level))->vector(),
              data.vector())
        << level;
    EXPECT_EQ(C::tbx_dataByInflatingData(C::tbx_dataByDeflatingData(small, level))->toString(),
              "a")
        << level;
    EXPECT_EQ(C::tbx_dataByRawInflatingData(C::tbx_dataByRawDeflatingData(data, level))->vector(),
              data.vector())
        << level;
  }
}

TEST(TBXDataCompressionTest, TrailingBytesTruncationAndCorruptionGiveNone) {
  platform::Data data = sample();
  for (auto packed : {*C::tbx_dataByGzippingData(data), *C::tbx_dataByDeflatingData(data)}) {
    platform::Data trailing = packed;
    trailing.append("x", 1);
    EXPECT_FALSE(C::tbx_dataByInflatingData(trailing));
    EXPECT_FALSE(C::tbx_dataByInflatingData(packed.subdata(0, packed.size() - 1)));
    EXPECT_FALSE(C::tbx_dataByInflatingData(packed.subdata(0, packed.size() / 2)));
    platform::Data corrupt = packed;
    corrupt.mutableBytes()[packed.size() / 2] ^= 0xFF;
    EXPECT_FALSE(C::tbx_dataByInflatingData(corrupt));
  }
  auto raw = *C::tbx_dataByRawDeflatingData(data);
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(raw.subdata(0, raw.size() - 3)));
  raw.append("zz", 2);
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(raw));
}

}  // namespace
