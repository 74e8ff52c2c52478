/*
 * Makes real files with PlatformMediaMaker and reads them back through the platform's own
 * decoders, so a check covers the file on disk and not just the returned result. The fixture gives
 * each test a fresh temporary directory and removes it afterwards. A maker call answers an
 * optional error, so ASSERT_FALSE on it means success.
 */
#include "tools/devserver/media/PlatformMediaMaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/graphics/ImageCodec.h"
#include "platform/media/Asset.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;
namespace media = platform::media;

class PlatformMediaMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("platform-media-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  PlatformMediaMaker maker_;
};

TEST_F(PlatformMediaMakerTest, RingtoneIsAacOfTheAskedLength) {
  auto path = (dir_ / "tone.m4r").string();
  ASSERT_FALSE(maker_.makeRingtone(path, ToneSpec{3.0, 5}));
  auto asset = media::Asset::assetWithURL(path);
  ASSERT_TRUE(asset->isReadable());
  auto audio = asset->tracksWithMediaType(media::MediaType::Audio);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].codec, "aac");
  // Encoded audio comes in whole packets, so the length is compared with some slack.
  EXPECT_NEAR(asset->duration().seconds(), 3.0, 0.05);
}

TEST_F(PlatformMediaMakerTest, ClipIsH264VideoWithEvenSize) {
  auto path = (dir_ / "clip.mp4").string();
  // The odd width is deliberate: 201 must come out as 200, while the even height of 150 stays as
  // it is.
  ASSERT_FALSE(maker_.makeClip(path, ClipSpec{201, 150, 1.0, 9}));
  auto asset = media::Asset::assetWithURL(path);
  ASSERT_TRUE(asset->isReadable());
  auto video = asset->tracksWithMediaType(media::MediaType::Video);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].codec, "h264");
  EXPECT_EQ(video[0].naturalSize, (media::PixelSize{200, 150}));
  EXPECT_NEAR(asset->duration().seconds(), 1.0, 0.1);
}

TEST_F(PlatformMediaMakerTest, PicturesDecodeAtTheAskedSizeAndDifferBySeed) {
  std::vector<platform::graphics::Bitmap> pictures;
  for (std::uint32_t seed : {1u, 2u}) {
    auto path = dir_ / ("p" + std::to_string(seed) + ".png");
    ASSERT_FALSE(maker_.makePicture(path.string(), PictureSpec{120, 90, seed}));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto bitmap =
        platform::graphics::ImageCodec::decodePNG(platform::Data::fromString(bytes.str()));
    // A failed ASSERT leaves the test at once, so the bitmap is read only when decoding worked,
    // and both pictures exist by the final comparison.
    ASSERT_TRUE(bitmap.ok()) << bitmap.error().toString();
    EXPECT_EQ(bitmap->width(), 120);
    EXPECT_EQ(bitmap->height(), 90);
    pictures.push_back(*bitmap);
  }
  EXPECT_NE(pictures[0], pictures[1]);
}

}  // namespace
}  // namespace devserver
