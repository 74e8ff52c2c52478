/*
 * Tests compression through its results: round trips in several format pairs, damaged input, the
 * output limit, and streams cut into uneven pieces. The sample text comes from a generator with a
 * fixed seed, so each run packs the same bytes. Whole-buffer and streaming calls are checked
 * against each other, since both must accept and refuse the same input.
 */
#include "platform/foundation/Compression.h"

#include <gtest/gtest.h>

#include <random>

namespace platform {
namespace {

// Repeats one word with varying numbers, so the text packs well without being trivial. The final
// resize cuts the last word to make the length exact, which the limit cases depend on.
std::string sampleText(std::size_t size) {
  std::string text;
  std::mt19937 random(7);
  while (text.size() < size) text += "ringtone-" + std::to_string(random() % 1000) + ";";
  text.resize(size);
  return text;
}

TEST(CompressionTest, RoundTripsInEveryFormat) {
  const std::string text = sampleText(100'000);
  struct Case {
    CompressionFormat deflateFormat;
    CompressionFormat inflateFormat;
    // 0 skips the check: raw deflate data has no header with a known first byte.
    unsigned char firstByte;
  } cases[] = {
      {CompressionFormat::Gzip, CompressionFormat::GzipOrZlib, 0x1f},
      {CompressionFormat::Zlib, CompressionFormat::GzipOrZlib, 0x78},
      {CompressionFormat::Gzip, CompressionFormat::Gzip, 0x1f},
      {CompressionFormat::Raw, CompressionFormat::Raw, 0},
  };
  for (const auto& c : cases) {
    auto packed = Compression::deflate(text, c.deflateFormat);
    ASSERT_TRUE(packed.ok());
    EXPECT_LT(packed->size(), text.size() / 2);
    if (c.firstByte) {
      EXPECT_EQ(packed->bytes()[0], c.firstByte);
    }
    auto unpacked = Compression::inflate(packed->view(), text.size(), c.inflateFormat);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().toString();
    EXPECT_EQ(unpacked->view(), text);
  }
  auto empty = Compression::gzip("");
  ASSERT_TRUE(empty.ok());
  // Even empty text packs to a header and trailer, but it inflates to nothing, so a limit of 0
  // admits it.
  EXPECT_EQ(Compression::gunzip(empty->view(), 0)->size(), 0u);
}

TEST(CompressionTest, CorruptTruncatedOrOversizedInputAnswersAnError) {
  const std::string text = sampleText(20'000);
  std::string packed = Compression::gzip(text)->toString();
  std::string flipped = packed;
  // Damages the middle of the compressed data. Whether zlib meets an invalid code or only a wrong
  // checksum at the end, the answer must be an error.
  flipped[packed.size() / 2] ^= 0x55;
  std::string badTrailer = packed;
  // The trailer is 4 bytes of CRC-32 followed by 4 of length, so the checksum lies 8 to 5 bytes
  // before the end.
  badTrailer[packed.size() - 6] ^= 0x01;  // CRC-32 of the gzip trailer
  struct Case {
    const char* name;
    std::string input;
    CompressionFormat format;
  } cases[] = {
      {"flipped", flipped, CompressionFormat::GzipOrZlib},
      {"bad trailer", badTrailer, CompressionFormat::GzipOrZlib},
      {"truncated", packed.substr(0, packed.size() - 10), CompressionFormat::GzipOrZlib},
      {"trailing garbage", packed + "xyz", CompressionFormat::GzipOrZlib},
      {"not compressed", "plain text, not gzip", CompressionFormat::GzipOrZlib},
      {"raw read as raw garbage", "\xff\xff\xff\xff", CompressionFormat::Raw},
      {"empty", "", CompressionFormat::GzipOrZlib},
  };
  for (const auto& c : cases) {
    auto result = Compression::inflate(c.input, text.size(), c.format);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().domain, kCompressionErrorDomain);
  }
  // The undamaged stream passes under the same limit, so the failures above come from the damage
  // alone.
  EXPECT_TRUE(Compression::inflate(packed, text.size()).ok());
}

TEST(CompressionTest, OutputPastTheLimitIsRefusedWhileItIsInflated) {
  // 64 MiB of zeros packs into some 64 kB: inflating stops a chunk past the limit, whether the
  // bytes come in one call or in one piece to a stream.
  const std::size_t kLimit = 100'000;
  const std::string bomb = Compression::gzip(std::string(64 << 20, '\0'))->toString();
  // Inflates to exactly 100,000 bytes, so a limit of 99,999 must fail and 100,000 must pass.
  const std::string text = sampleText(kLimit);
  const std::string exact = Compression::gzip(text)->toString();
  struct Case {
    const char* name;
    std::string input;
    std::size_t limit;
    bool ok;
  } cases[] = {
      {"bomb", bomb, kLimit, false},
      {"one byte past", exact, kLimit - 1, false},
      {"at the limit", exact, kLimit, true},
      {"empty stream, no room", Compression::gzip("")->toString(), 0, true},
  };
  for (const auto& c : cases) {
    auto whole = Compression::inflate(c.input, c.limit);
    EXPECT_EQ(whole.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(whole.error().code, kCompressionOutputTooLarge) << c.name;
    }
    Inflater inflater(c.limit);
    auto piece = inflater.process(c.input);
    EXPECT_EQ(piece.ok(), c.ok) << c.name;
    if (!c.ok) {
      // Going past the limit breaks the stream for good; later input must not resume it.
      EXPECT_FALSE(inflater.process("more").ok()) << c.name;
    }
  }
}

TEST(CompressionTest, StreamingMatchesOneCallAcrossArbitraryPieceSizes) {
  const std::string text = sampleText(300'000);
  Deflater deflater(CompressionFormat::Gzip);
  std::string packed;
  // The steps run 1, 4, 13, 40, 121 and so on, wrapping after 3,280 to 1,922. They stay between 1
  // and 7,919, so the loop moves on each time, and substr() shortens the last piece.
  for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 7919 + 1)
    packed += deflater.process(std::string_view(text).substr(at, step))->toString();
  packed += deflater.finish()->toString();
  EXPECT_EQ(Compression::gunzip(packed, text.size())->view(), text);

  Inflater inflater(text.size());
  std::string unpacked;
  for (std::size_t at = 0; at < packed.size(); at += 1000) {
    auto part = inflater.process(std::string_view(packed).substr(at, 1000));
    ASSERT_TRUE(part.ok());
    // 1032 to 1 is the greatest ratio deflate can reach.
    EXPECT_LE(part->size(), 1000u * 1032);  // output per piece stays bounded by the input
    unpacked += part->toString();
  }
  EXPECT_TRUE(inflater.finished());
  // finish() answers an optional error, so false means a complete stream here, and true below
  // means the cut one was reported.
  EXPECT_FALSE(inflater.finish());
  EXPECT_EQ(unpacked, text);

  Inflater partial(text.size());
  ASSERT_TRUE(partial.process(std::string_view(packed).substr(0, packed.size() / 2)).ok());
  EXPECT_FALSE(partial.finished());
  EXPECT_TRUE(partial.finish());
}

}  // namespace
}  // namespace platform
