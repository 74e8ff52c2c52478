/*
 * Exercises the one-call compression helpers on empty input, levels, header forms, damaged streams
 * and output limits. Readable text from sample() feeds the round trips and damage checks, while
 * zeros() builds streams whose packed size is tiny beside their output. Expected bytes for the
 * levels come from the platform's own compressor, so those checks compare two paths to the same
 * result rather than stored bytes.
 */
#include "toolbox/TBXDataCompression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"

namespace {

using C = TBXDataCompression;

// The number in each line repeats every 97 lines, so the text packs well yet varies enough for
// levels 1 and 9 to give different bytes, which the level test relies on.
platform::Data sample() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the sample\n";
  return platform::Data::fromString(text);
}

// A null pointer with a length, a real pointer with length 0, an empty Data and a missing one must
// all end the same way, in both directions.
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
    return platform::Compression::deflate(data.view(), platform::CompressionFormat::Gzip, level)
        ->toString();
  };
  EXPECT_EQ(at(0), platformAt(1));
  EXPECT_EQ(at(-7), platformAt(1));
  EXPECT_EQ(at(12), platformAt(9));
  // -1 asks for zlib's default and passes through unchanged; clamping it like -7 would turn it
  // into level 1.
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
  // A zlib header read as one big-endian 16-bit number must divide by 31: 0x78 0x9C is 120 * 256 +
  // 156 = 30876 = 31 * 996.
  EXPECT_EQ((zlib.bytes()[0] * 256 + zlib.bytes()[1]) % 31, 0);

  EXPECT_EQ(C::tbx_dataByInflatingData(gzip)->vector(), data.vector());
  EXPECT_EQ(C::tbx_dataByInflatingData(zlib)->vector(), data.vector());
  // Raw deflate has no header to recognise, so only the raw call can read it. The other way round,
  // gzip's first byte 0x1F read as raw deflate names the reserved block type 3, which is an error.
  EXPECT_FALSE(C::tbx_dataByInflatingData(raw));
  EXPECT_EQ(C::tbx_dataByRawInflatingData(raw)->vector(), data.vector());
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(gzip));

  // The loop includes 0, which is clamped to 1, and -1, the default. The one-letter input covers a
  // payload too short to gain from packing.
  for (int level = -1; level <= 9; ++level) {
    auto small = platform::Data::fromString("a");
    EXPECT_EQ(C::tbx_dataByInflatingData(C::tbx_dataByGzippingData(data, level))->vector(),
              data.vector())
        << level;
    EXPECT_EQ(C::tbx_dataByInflatingData(C::tbx_dataByDeflatingData(small, level))->toString(), "a")
        << level;
    EXPECT_EQ(C::tbx_dataByRawInflatingData(C::tbx_dataByRawDeflatingData(data, level))->vector(),
              data.vector())
        << level;
  }
}

TEST(TBXDataCompressionTest, TrailingBytesTruncationAndCorruptionGiveNone) {
  platform::Data data = sample();
  // Only the two forms with a checksum go through this loop: a flipped byte in raw deflate could
  // still decode to wrong output with nothing to reveal it.
  for (auto packed : {*C::tbx_dataByGzippingData(data), *C::tbx_dataByDeflatingData(data)}) {
    platform::Data trailing = packed;
    trailing.append("x", 1);
    EXPECT_FALSE(C::tbx_dataByInflatingData(trailing));
    // One byte less cuts into the checksum trailer, so all the deflated data is present and the
    // stream must still be refused as incomplete.
    EXPECT_FALSE(C::tbx_dataByInflatingData(packed.subdata(0, packed.size() - 1)));
    EXPECT_FALSE(C::tbx_dataByInflatingData(packed.subdata(0, packed.size() / 2)));
    platform::Data corrupt = packed;
    // XOR with 0xFF flips all eight bits, so the byte changes whatever its value was.
    corrupt.mutableBytes()[packed.size() / 2] ^= 0xFF;
    EXPECT_FALSE(C::tbx_dataByInflatingData(corrupt));
  }
  auto raw = *C::tbx_dataByRawDeflatingData(data);
  // Raw deflate has no trailer, so this cut removes part of the deflated data itself.
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(raw.subdata(0, raw.size() - 3)));
  raw.append("zz", 2);
  EXPECT_FALSE(C::tbx_dataByRawInflatingData(raw));
}

// A small stream of `size` zero bytes, packed in pieces so the test never holds them all.
platform::Data zeros(std::size_t size, platform::CompressionFormat format) {
  // One deflater takes all the pieces, so the appended outputs form a single stream, which is
  // complete only once finish() has added its end.
  platform::Deflater deflater(format, 9);
  const std::string piece(1024 * 1024, '\0');
  platform::Data packed;
  for (std::size_t left = size; left > 0;) {
    // The last piece may be shorter: for 1 MiB + 1 the rounds take 1048576 bytes and then 1.
    std::size_t n = std::min(left, piece.size());
    packed.append(*deflater.process(std::string_view(piece).substr(0, n)));
    left -= n;
  }
  packed.append(*deflater.finish());
  return packed;
}

TEST(TBXDataCompressionTest, InflatingStopsAtTheMaximumOutput) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Past the default maximum: a bomb of a few tens of kilobytes answers nothing.
  auto bomb =
      zeros(platform::Limits{}.documents.inflatedBytes + kMiB, platform::CompressionFormat::Zlib);
  // The packed stream must stay under 102400 bytes, so the refusal that follows comes from the
  // size of the output and not of the input.
  ASSERT_LT(bomb.size(), 100 * 1024u);
  EXPECT_FALSE(C::tbx_dataByInflatingData(bomb));
  {
    // The maximum is the limit in force at the call.
    platform::Limits limits;
    limits.documents.inflatedBytes = kMiB;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    const auto justAtIt = zeros(kMiB, platform::CompressionFormat::Zlib);
    // The maximum is a default argument, evaluated anew at each call, so the limit just set
    // applies here. The bound is inclusive: 1048576 bytes pass and 1048577 do not.
    EXPECT_TRUE(C::tbx_dataByInflatingData(justAtIt));
    EXPECT_FALSE(C::tbx_dataByInflatingData(zeros(kMiB + 1, platform::CompressionFormat::Zlib)));
  }

  struct Case {
    platform::CompressionFormat format;
    bool raw;
  };
  for (const Case& c : {Case{platform::CompressionFormat::Zlib, false},
                        Case{platform::CompressionFormat::Gzip, false},
                        Case{platform::CompressionFormat::Raw, true}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto inflate = [&](const platform::Data& data, std::size_t max) {
      return c.raw ? C::tbx_dataByRawInflatingData(data, max)
                   : C::tbx_dataByInflatingData(data, max);
    };
    auto exact = zeros(kMiB, c.format);
    ASSERT_TRUE(inflate(exact, kMiB));
    EXPECT_EQ(inflate(exact, kMiB)->size(), kMiB);
    // The very stream accepted above is refused when the maximum is one byte lower, which shows
    // that the maximum alone decides.
    EXPECT_FALSE(inflate(exact, kMiB - 1));
    EXPECT_FALSE(inflate(zeros(kMiB + 1, c.format), kMiB));
  }
}

}  // namespace
