/*
 * Checks both sampling functions on a picture with seven red columns, three blue ones and one
 * transparent green pixel, including regions outside the picture and a picture with nothing
 * visible.
 */
#include "platform/graphics/ColorSampling.h"

#include <gtest/gtest.h>

namespace platform::graphics {
namespace {

TEST(ColorSamplingTest, AverageAndDominantColourOfRegions) {
  Bitmap b(10, 10, {255, 0, 0, 255});
  for (int y = 0; y < 10; ++y) {
    for (int x = 7; x < 10; ++x) b.setPixel(x, y, {0, 0, 255, 255});
  }
  b.setPixel(0, 0, {0, 255, 0, 0});  // transparent pixels carry no weight

  Color avg = averageColor(b, Rect(5, 0, 4, 10));  // two red columns, two blue
  EXPECT_NEAR(avg.red, 0.5, 1e-9);
  EXPECT_NEAR(avg.blue, 0.5, 1e-9);
  EXPECT_NEAR(avg.alpha, 1, 1e-9);
  Color corner = averageColor(b, Rect(0, 0, 2, 1));
  EXPECT_NEAR(corner.red, 1, 1e-9);
  EXPECT_NEAR(corner.green, 0, 1e-9);
  EXPECT_NEAR(corner.alpha, 0.5, 1e-9);

  EXPECT_EQ(dominantColor(b), Color::redColor());
  // Columns 6 to 9 hold one red column and three blue ones, so blue wins here although red fills
  // most of the picture.
  EXPECT_EQ(dominantColor(b, Rect(6, 0, 4, 10)), Color::blueColor());
  EXPECT_EQ(averageColor(b, Rect(20, 20, 5, 5)), Color::clearColor());
  EXPECT_EQ(dominantColor(Bitmap(3, 3)), Color::clearColor());
}

}  // namespace
}  // namespace platform::graphics
