#include "platform/media/PictureScaling.h"

#include <gtest/gtest.h>

namespace platform::media {
namespace {

using graphics::Bitmap;
using graphics::Pixel;

TEST(PictureScalingTest, LanczosKeepsEdgesAndColours) {
  // Red on the left half, blue on the right, half transparent at the bottom row.
  Bitmap picture(40, 20, Pixel{255, 0, 0, 255});
  for (int y = 0; y < 20; ++y) {
    for (int x = 20; x < 40; ++x) picture.setPixel(x, y, Pixel{0, 0, 255, 255});
  }
  auto half = lanczosScaled(picture, 20, 10);
  ASSERT_TRUE(half.ok());
  ASSERT_EQ(half->width(), 20);
  ASSERT_EQ(half->height(), 10);
  EXPECT_EQ(half->pixel(2, 5), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(half->pixel(17, 5), (Pixel{0, 0, 255, 255}));
  // The edge stays within about a pixel.
  EXPECT_GT(half->pixel(8, 5).r, 240);
  EXPECT_GT(half->pixel(11, 5).b, 240);

  auto grown = lanczosScaled(Bitmap(1, 1, Pixel{10, 200, 30, 255}), 4, 3);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(grown->pixel(3, 2), (Pixel{10, 200, 30, 255}));
}

TEST(PictureScalingTest, RefusesEmptyPicturesAndSizes) {
  EXPECT_FALSE(lanczosScaled(Bitmap(), 10, 10).ok());
  EXPECT_FALSE(lanczosScaled(Bitmap(4, 4), 0, 10).ok());
  EXPECT_FALSE(lanczosScaled(Bitmap(4, 4), 10, -1).ok());
}

}  // namespace
}  // namespace platform::media
