#include "platform/graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// Rows of a vertical ramp (grey 2y in row y) land where they belong whichever way each axis
// goes: an output row's centre maps back to source row (y + 0.5) * ratio - 0.5, held inside the
// picture, and a linear ramp averages or blends to the grey of that row.
TEST(BitmapTest, ScalingKeepsEachRowOfARampInItsPlace) {
  struct Case {
    int width, height, toWidth, toHeight;
  };
  const Case cases[] = {
      {60, 120, 32, 64},  // both shrink by a ratio that is not whole
      {60, 120, 32, 37},  // rows shrink by more than three to one
      {6, 40, 50, 90},    // both grow
      {80, 30, 7, 100},   // across shrinks, down grows
      {5, 100, 40, 33},   // across grows, down shrinks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                 std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
    Bitmap ramp(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
      const auto grey = static_cast<std::uint8_t>(2 * y);
      for (int x = 0; x < c.width; ++x) ramp.setPixel(x, y, {grey, grey, grey, 255});
    }
    const Bitmap out = ramp.scaled(c.toWidth, c.toHeight);
    ASSERT_EQ(out.width(), c.toWidth);
    ASSERT_EQ(out.height(), c.toHeight);
    const double ratio = static_cast<double>(c.height) / c.toHeight;
    for (int y = 0; y < c.toHeight; ++y) {
      const double row = std::clamp((y + 0.5) * ratio - 0.5, 0.0, c.height - 1.0);
      for (int x = 0; x < c.toWidth; x += 3) {
        ASSERT_NEAR(out.pixel(x, y).r, 2 * row, 1.0) << "row " << y << ", column " << x;
        ASSERT_EQ(out.pixel(x, y).a, 255);
      }
    }
  }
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
