/*
 * Draws two small pictures that differ only in seed, reads the files back and decodes them, which
 * covers the drawing, the encoding and the file writing together.
 */
#include "tools/devserver/GraphicsMediaMaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/graphics/ImageCodec.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

TEST(GraphicsMediaMakerTest, PicturesDecodeAtTheAskedSizeAndDifferBySeed) {
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("graphics-media-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  GraphicsMediaMaker maker;
  std::vector<platform::graphics::Bitmap> pictures;
  for (std::uint32_t seed : {1u, 2u}) {
    auto path = dir / ("p" + std::to_string(seed) + ".png");
    // The maker returns an error only on failure, so false means the file was written.
    ASSERT_FALSE(maker.makePicture(path.string(), PictureSpec{120, 90, seed}));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto bitmap =
        platform::graphics::ImageCodec::decodePNG(platform::Data::fromString(bytes.str()));
    ASSERT_TRUE(bitmap.ok()) << bitmap.error().toString();
    EXPECT_EQ(bitmap->width(), 120);
    EXPECT_EQ(bitmap->height(), 90);
    pictures.push_back(*bitmap);
  }
  // Compares decoded bitmaps rather than file bytes.
  EXPECT_NE(pictures[0], pictures[1]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace devserver
