#include "toolbox/TBXUIUtilities.h"

#include <gtest/gtest.h>

namespace {

using platform::graphics::Bitmap;
using platform::graphics::Pixel;
using platform::graphics::Size;

TEST(TBXUIUtilitiesTest, ResizingStretchesFitsOrFills) {
  // Left half red, right half blue.
  Bitmap image(200, 100, Pixel{0, 0, 255, 255});
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) image.setPixel(x, y, Pixel{255, 0, 0, 255});
  struct Case {
    bool preserve, trim;
    int width, height;
  };
  for (const Case& c :
       {Case{false, false, 100, 100}, Case{true, false, 100, 50}, Case{true, true, 100, 100}}) {
    SCOPED_TRACE(std::to_string(c.preserve) + std::to_string(c.trim));
    auto resized = TBXImageByResizingToSize(image, Size{100, 100}, c.preserve, c.trim);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width(), c.width);
    EXPECT_EQ(resized->height(), c.height);
    EXPECT_TRUE(resized->isOpaque());
  }
  // Filled and cropped: drawn 200 wide at x = -50, so the middle column is where red meets blue.
  auto filled = TBXImageByResizingToSize(image, Size{100, 100}, true, true);
  EXPECT_EQ(filled->pixel(10, 50).r, 255);
  EXPECT_EQ(filled->pixel(90, 50).b, 255);
  EXPECT_FALSE(TBXImageByResizingToSize(image, Size{0.5, 100}, false, false));
  EXPECT_FALSE(TBXImageByResizingToSize(Bitmap(), Size{10, 10}, false, false));
}

TEST(TBXUIUtilitiesTest, RotatingTurnsTheBitmapUpright) {
  const Pixel a{1, 0, 0, 255}, b{2, 0, 0, 255};
  Bitmap row(2, 1);
  row.setPixel(0, 0, a);
  row.setPixel(1, 0, b);
  struct Case {
    int orientation;
    int width, height;
    std::vector<Pixel> pixels;  // row by row
  };
  const Case cases[] = {
      {kTBXImageOrientationUp, 2, 1, {a, b}},
      {kTBXImageOrientationDown, 2, 1, {b, a}},
      {kTBXImageOrientationUpMirrored, 2, 1, {b, a}},
      {kTBXImageOrientationRight, 1, 2, {a, b}},
      {kTBXImageOrientationLeft, 1, 2, {b, a}},
      {kTBXImageOrientationLeftMirrored, 1, 2, {a, b}},
      {kTBXImageOrientationRightMirrored, 1, 2, {b, a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto upright = TBXImageByRotating(row, c.orientation);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->width(), c.width);
    ASSERT_EQ(upright->height(), c.height);
    std::vector<Pixel> pixels;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) pixels.push_back(upright->pixel(x, y));
    EXPECT_EQ(pixels, c.pixels);
  }
  EXPECT_DEBUG_DEATH(EXPECT_FALSE(TBXImageByRotating(row, 8)), "Invalid orientation 8");
}

TEST(TBXUIUtilitiesTest, BuildsCompareByNumberRunsIgnoringCase) {
  struct Case {
    const char *a, *b;
    int order;
  };
  for (const Case& c : {Case{"9A1", "10A1", -1}, Case{"13b5", "13B5", 0}, Case{"13B10", "13B9", 1},
                        Case{"13B", "13B1", -1}, Case{"007", "7", 0}}) {
    EXPECT_EQ(TBXSystemVersion::compareBuilds(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
  int major = -1, minor = -1, bugFix = -1;
  TBXSystemVersion::getMajor(&major, &minor, &bugFix);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
  EXPECT_GE(bugFix, 0);
  EXPECT_GT(TBXLineHeight(platform::graphics::Font::systemFont(17)), 10);
}

}  // namespace
