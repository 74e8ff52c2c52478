#include "platform/graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform::graphics {
namespace {

// A blank picture is transparent black even in memory a picture just left dirty, and sizes
// below one pixel give an empty picture either way.
TEST(BitmapTest, BlankPicturesAreClearedAndBadSizesEmpty) {
  for (int round = 0; round < 2; ++round) {
    Bitmap dirty = Bitmap::forOverwrite(64, 64);
    dirty.fill({1, 2, 3, 4});
  }
  Bitmap blank(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(blank.pixel(x, y), Pixel{});
  }
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 3}, {3, -1}}) {
    EXPECT_TRUE(Bitmap(w, h).empty());
    EXPECT_EQ(Bitmap::forOverwrite(w, h).byteCount(), 0u);
    EXPECT_EQ(Bitmap::forOverwrite(w, h).width(), 0);
  }
}

TEST(BitmapTest, CropClipsToThePictureAndRefusesOutsideRects) {
  Bitmap b(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      b.setPixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
  }
  auto c = b.cropped(Rect(2, 1, 10, 10));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->width(), 2);
  EXPECT_EQ(c->height(), 2);
  EXPECT_EQ(c->pixel(0, 0), (Pixel{2, 1, 0, 255}));
  EXPECT_EQ(c->pixel(1, 1), (Pixel{3, 2, 0, 255}));
  EXPECT_FALSE(b.cropped(Rect(5, 5, 2, 2)).ok());
  EXPECT_EQ(b.flippedVertically().pixel(0, 0), (Pixel{0, 2, 0, 255}));
}

TEST(BitmapTest, ScalingAveragesWhenShrinkingAndKeepsFlatAreasFlat) {
  Bitmap checker(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      checker.setPixel(x, y, (x + y) % 2 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255});
    }
  }
  Bitmap small = checker.scaled(2, 2);
  ASSERT_EQ(small.width(), 2);
  EXPECT_NEAR(small.pixel(1, 1).r, 128, 1);

  Bitmap flat(3, 5, {10, 20, 30, 255});
  Bitmap big = flat.scaled(31, 17);
  for (int y = 0; y < big.height(); y += 4) {
    for (int x = 0; x < big.width(); x += 5) EXPECT_EQ(big.pixel(x, y), (Pixel{10, 20, 30, 255}));
  }
  EXPECT_TRUE(flat.scaled(0, 10).empty());
}

TEST(BitmapTest, ScalingDoesNotBleedColourOutOfTransparentPixels) {
  Bitmap b(2, 1);
  b.setPixel(0, 0, {255, 0, 0, 255});
  b.setPixel(1, 0, {0, 255, 0, 0});  // invisible green
  Bitmap one = b.scaled(1, 1);
  EXPECT_EQ(one.pixel(0, 0).r, 255);
  EXPECT_EQ(one.pixel(0, 0).g, 0);
  EXPECT_NEAR(one.pixel(0, 0).a, 128, 1);
}

}  // namespace
}  // namespace platform::graphics
