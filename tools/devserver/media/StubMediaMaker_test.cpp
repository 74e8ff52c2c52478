/*
 * Checks the hand-written formats at byte level, with zlib as the only outside judge. Each test
 * writes one file into the fixture's temporary directory, reads it back whole with readFile and
 * compares header fields, sizes and end markers. The PNG test goes furthest: it walks the chunks
 * and inflates the pixel data.
 */
#include "tools/devserver/media/StubMediaMaker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace devserver {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The casts through uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
// spread ones over the higher bits. The caller makes sure four bytes are there.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
         (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

class StubMediaMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("stub-media-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  StubMediaMaker maker_;
};

TEST_F(StubMediaMakerTest, RingtoneIsPcmWaveOfTheAskedLength) {
  auto path = dir_ / "tone.m4r";
  ASSERT_FALSE(maker_.makeRingtone(path.string(), ToneSpec{2.0, 7}));
  std::string bytes = readFile(path);
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // A 44-byte header, then 2 seconds of 22050 samples at 2 bytes each: 88244 bytes in all.
  EXPECT_EQ(bytes.size(), 44u + 2u * StubMediaMaker::kSampleRate * 2);
}

TEST_F(StubMediaMakerTest, PictureIsAPngWhoseDataInflatesToTheImage) {
  auto path = dir_ / "p.png";
  ASSERT_FALSE(maker_.makePicture(path.string(), PictureSpec{31, 17, 3}));
  std::string bytes = readFile(path);
  ASSERT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(bytes, 16), 31u);
  EXPECT_EQ(be32(bytes, 20), 17u);
  // Every chunk's CRC holds, and the pixel data inflates to rows of filter byte + RGB.
  std::size_t at = 8;
  std::string idat;
  // A chunk is 12 bytes of length, type and CRC around its body. IEND has no body, so the
  // comparison must allow exactly 12 bytes left.
  while (at + 12 <= bytes.size()) {
    std::uint32_t length = be32(bytes, at);
    std::string type = bytes.substr(at + 4, 4);
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    EXPECT_EQ(crc, be32(bytes, at + 8 + length)) << type;
    if (type == "IDAT") idat += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  EXPECT_EQ(at, bytes.size());
  // The image needs 17 * 94 = 1598 bytes. The 16 spare ones let slightly too much data show up as
  // a wrong rawSize instead of a failed uncompress.
  std::vector<Bytef> raw(17 * (31 * 3 + 1) + 16);
  uLongf rawSize = raw.size();
  ASSERT_EQ(
      uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
      Z_OK);
  EXPECT_EQ(rawSize, 17u * (31 * 3 + 1));
}

TEST_F(StubMediaMakerTest, AnimationIsALoopingGifAndClipsAreRefused) {
  auto path = dir_ / "a.gif";
  ASSERT_FALSE(maker_.makeAnimation(path.string(), PictureSpec{20, 10, 1}));
  std::string bytes = readFile(path);
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
  EXPECT_NE(bytes.find("NETSCAPE2.0"), std::string::npos);
  EXPECT_EQ(bytes.back(), 0x3B);
  EXPECT_TRUE(maker_.makeClip((dir_ / "c.mp4").string(), ClipSpec{}).has_value());
}

}  // namespace
}  // namespace devserver
