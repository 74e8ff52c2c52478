/*
 * Checks gaussianBlur() through its pixels: flat colour must survive exactly, a hard step must
 * spread evenly, and the colour of fully transparent pixels must not show up in the result.
 */
#include "platform/graphics/Blur.h"

#include <gtest/gtest.h>

namespace platform::graphics {
namespace {

TEST(BlurTest, FlatPictureStaysFlatUpToTheEdges) {
  Bitmap flat(40, 30, {90, 160, 220, 255});
  // Sigma 200 gives boxes about 400 pixels wide, far beyond the 40 x 30 picture, so most reads are
  // clamped ones.
  for (double sigma : {0.5, 3.0, 25.0, 200.0}) {
    SCOPED_TRACE(sigma);
    EXPECT_EQ(gaussianBlur(flat, sigma), flat);
  }
}

TEST(BlurTest, StepEdgeSpreadsSymmetricallyAndMonotonically) {
  Bitmap step(60, 3, {0, 0, 0, 255});
  for (int y = 0; y < 3; ++y) {
    for (int x = 30; x < 60; ++x) step.setPixel(x, y, {255, 255, 255, 255});
  }
  Bitmap b = gaussianBlur(step, 4);
  EXPECT_EQ(b.pixel(0, 1).r, 0);  // clamped edge: far from the step stays black
  EXPECT_EQ(b.pixel(59, 1).r, 255);
  for (int x = 1; x < 60; ++x) EXPECT_GE(b.pixel(x, 1).r, b.pixel(x - 1, 1).r);
  // Columns 29 and 30 mirror each other across the step, so their values add up to 255 within
  // rounding.
  EXPECT_NEAR(b.pixel(29, 1).r + b.pixel(30, 1).r, 255, 3);
  EXPECT_GT(b.pixel(26, 1).r, 0);
  EXPECT_LT(b.pixel(33, 1).r, 255);
}

TEST(BlurTest, TransparentNeighboursDoNotTintColour) {
  Bitmap b(21, 21);  // transparent green everywhere but a red dot
  b.fill({0, 255, 0, 0});
  for (int y = 8; y < 13; ++y) {
    for (int x = 8; x < 13; ++x) b.setPixel(x, y, {255, 0, 0, 255});
  }
  Bitmap out = gaussianBlur(b, 3);
  Pixel edge = out.pixel(6, 10);
  EXPECT_GT(edge.a, 0);
  EXPECT_LT(edge.a, 255);
  EXPECT_EQ(edge.g, 0);
  EXPECT_GT(edge.r, 240);
  EXPECT_EQ(gaussianBlur(b, 0), b);
}

}  // namespace
}  // namespace platform::graphics
